import QtQuick
import QtQuick.Controls
import Zelvane

// A labelled text input of the login form.
Column {
    id: field
    property alias label: caption.text
    property alias input: edit
    property alias text: edit.text
    property alias placeholder: edit.placeholderText
    property alias trailing: tail.data
    spacing: 6

    Text {
        id: caption
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
    TextField {
        id: edit
        width: field.width
        height: 48
        rightPadding: 44
        font.family: Theme.fontFamily
        font.pixelSize: 14
        Accessible.name: caption.text
        background: Rectangle {
            radius: 8
            color: Theme.surface
            border.color: edit.activeFocus ? Theme.inputBorderFocused : Theme.inputBorder
            border.width: edit.activeFocus ? Theme.inputBorderFocusedWidth : Theme.inputBorderWidth
        }
        Item {
            id: tail
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            width: 36; height: 36
        }
    }
}
