import QtQuick
import QtQuick.Controls
import Zelvane

// A button of the update dialogs: filled in the primary colour, or outlined when not `primary`.
// Its label is its accessible name; Enter, Return and Space press it.
AbstractButton {
    id: control
    property bool primary: true

    implicitWidth: Math.max(112, label.implicitWidth + 32)
    implicitHeight: 40
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: control.clicked()
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    FocusRing { inset: -4; radius: 10 }

    background: Rectangle {
        radius: 6
        color: control.primary ? (control.down ? Qt.darker(Theme.primary, 1.2) : Theme.primary) : Theme.surface
        border.width: control.primary ? 0 : 1
        border.color: Theme.inputBorder
        opacity: control.hovered && !control.down ? 0.9 : 1
    }
    contentItem: Text {
        id: label
        text: control.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font: Theme.bodyMedium.font
        color: control.primary ? Theme.textOnPrimary : Theme.textPrimary
    }
}
