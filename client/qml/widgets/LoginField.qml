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
    // A password: Qt 6.4 hands a TextField's clear text to the accessibility tree whatever its echo
    // mode, so the field itself stays out of the tree and a stand-in over it tells a screen reader
    // what it is (a password field and its label) without its text; clicks and keys reach the field.
    property bool secret: false
    spacing: 6

    Text {
        id: caption
        color: Theme.textPrimary
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
    Item {
        width: field.width
        height: 48
        TextField {
            id: edit
            anchors.fill: parent
            rightPadding: 44
            font.family: Theme.fontFamily
            font.pixelSize: 14
            Accessible.name: caption.text
            Accessible.ignored: field.secret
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
        Item {
            objectName: "secretStandIn"
            anchors.fill: parent
            visible: field.secret
            Accessible.ignored: !field.secret
            Accessible.role: Accessible.EditableText
            Accessible.passwordEdit: true
            Accessible.description: caption.text
            Accessible.name: caption.text
            Accessible.focusable: true
            Accessible.focused: edit.activeFocus
        }
    }
}
