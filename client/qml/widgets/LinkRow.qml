import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// A link of the agreements card: its title, a detail line ("Click to view" or the address) and a
// chevron; the whole row is the button.
AbstractButton {
    id: control
    property string title
    property string detail
    property bool last: false

    Layout.fillWidth: true
    implicitHeight: 60
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Link
    Accessible.name: title
    Accessible.description: detail
    Accessible.onPressAction: control.clicked()
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    FocusRing { inset: 2; radius: 4 }

    background: Rectangle {
        color: control.pressed ? Theme.hoverStrong : control.hovered ? Theme.hoverFaint : "transparent"
        Rectangle {
            visible: !control.last
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: 16; rightMargin: 16 }
            height: 1
            color: Theme.divider
        }
    }
    contentItem: RowLayout {
        spacing: 8
        ColumnLayout {
            Layout.leftMargin: 16
            Layout.fillWidth: true
            spacing: 2
            Text {
                text: control.title
                textFormat: Text.PlainText
                font: Theme.bodyMedium.font
                color: Theme.textPrimary
            }
            Text {
                Layout.fillWidth: true
                elide: Text.ElideRight
                text: control.detail
                textFormat: Text.PlainText
                font: Theme.labelSmall.font
                color: Theme.textSecondary
            }
        }
        LineIcon {
            Layout.rightMargin: 12
            name: "chevron"
            color: Theme.textSecondary
        }
    }
}
