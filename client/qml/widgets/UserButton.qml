import QtQuick
import QtQuick.Controls
import Zelvane

// A button of the user page and its logout dialog: filled in `fill`, or outlined when not
// `filled`. Its label is its accessible name; Enter, Return and Space press it.
AbstractButton {
    id: control
    property bool filled: true
    property color fill: Theme.error

    implicitWidth: Math.max(112, label.implicitWidth + 32)
    implicitHeight: 40
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: control.clicked()
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    FocusRing { inset: -4; radius: 12 }

    background: Rectangle {
        radius: 8
        color: control.filled ? (control.down ? Qt.darker(control.fill, 1.2) : control.fill) : Theme.surface
        border.width: control.filled ? 0 : 1
        border.color: Theme.inputBorder
        opacity: control.hovered && !control.down ? 0.9 : 1
    }
    contentItem: Text {
        id: label
        text: control.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font: Theme.bodyMediumBold
        color: control.filled ? Theme.textOnPrimary : Theme.textPrimary
    }
}
