import QtQuick
import QtQuick.Layouts
import Zelvane

// A row of the account card: an icon, the label with ": ", and the value on the right; a thin
// line below unless it is the last row.
Item {
    id: row
    property string glyph
    property string label
    property string value
    property string valueName
    property bool last: false

    Layout.fillWidth: true
    implicitHeight: 52

    RowLayout {
        anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
        spacing: 8
        MainIcon {
            glyph: row.glyph
            size: 18
            color: Theme.primary
        }
        ReadableText {
            text: qsTr("%1: ").arg(row.label)
            textFormat: Text.PlainText
            font: Theme.bodyMedium.font
            color: Theme.textSecondary
        }
        ReadableText {
            objectName: row.valueName
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            text: row.value
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font: Theme.bodyMediumBold
            color: Theme.textPrimary
        }
    }
    Rectangle {
        visible: !row.last
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: 16; rightMargin: 16 }
        height: 1
        color: Theme.divider
    }
}
