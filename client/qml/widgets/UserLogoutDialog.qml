import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// The logout's confirmation. What it says follows the state (a logout that disconnects first
// names the server); Cancel only closes it, the confirm button closes it and logs out.
Popup {
    id: dialog
    objectName: "logoutDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 400
    padding: 24
    modal: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    onOpened: cancelButton.forceActiveFocus()

    Overlay.modal: Rectangle { color: Theme.dialogScrim }
    background: Rectangle {
        radius: Theme.cardRadius
        color: Theme.surface
    }

    contentItem: ColumnLayout {
        objectName: "logoutDialogContent"
        spacing: 16
        Accessible.role: Accessible.Dialog
        Accessible.name: title.text

        RowLayout {
            spacing: 12
            MainIcon {
                glyph: "logout"
                size: 24
                color: Theme.error
            }
            Text {
                id: title
                objectName: "logoutDialogTitle"
                Layout.fillWidth: true
                text: qsTr("Confirm Logout")
                textFormat: Text.PlainText
                font: Theme.titleMedium.font
                color: Theme.textPrimary
            }
        }
        Text {
            objectName: "logoutDialogMessage"
            Layout.fillWidth: true
            text: UserScreenModel.logoutMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.textPrimary
        }
        Rectangle {
            objectName: "logoutServerNote"
            visible: UserScreenModel.logoutDisconnects
            Layout.fillWidth: true
            implicitHeight: note.implicitHeight + 24
            radius: 8
            color: Theme.pageBackground
            border.width: 1
            border.color: Theme.divider
            RowLayout {
                id: note
                anchors { fill: parent; margins: 12 }
                spacing: 8
                MainIcon {
                    glyph: "lock"
                    size: 18
                    color: Theme.primary
                }
                Text {
                    objectName: "logoutServerText"
                    Layout.fillWidth: true
                    text: qsTr("Currently connected to: %1").arg(UserScreenModel.connectedServerName)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium.font
                    color: Theme.textPrimary
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 12
            UserButton {
                id: cancelButton
                objectName: "logoutCancelButton"
                text: qsTr("Cancel")
                filled: false
                onClicked: dialog.close()
            }
            UserButton {
                objectName: "logoutConfirmButton"
                text: UserScreenModel.logoutConfirmText
                onClicked: {
                    dialog.close()
                    UserScreenModel.logout()
                }
            }
        }
    }
}
