import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// The answer of a manual check that found nothing newer: "No updates available" and OK.
Popup {
    id: dialog
    objectName: "noUpdateDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 360
    padding: 24
    modal: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    function sync() {
        if (UpdateOffer.noUpdateOpen && !visible) open()
        else if (!UpdateOffer.noUpdateOpen && visible) close()
    }
    Component.onCompleted: sync()
    Connections {
        target: UpdateOffer
        function onChanged() { dialog.sync() }
    }
    onClosed: if (UpdateOffer.noUpdateOpen) UpdateOffer.closeNoUpdate()
    onOpened: ok.forceActiveFocus()

    Overlay.modal: Rectangle {
        color: Qt.rgba(Theme.textPrimary.r, Theme.textPrimary.g, Theme.textPrimary.b, 0.4)
    }
    background: Rectangle {
        radius: 12
        color: Theme.surface
    }

    contentItem: ColumnLayout {
        spacing: 16
        Accessible.role: Accessible.Dialog
        Accessible.name: UpdateOffer.noUpdateTitle

        Text {
            objectName: "noUpdateTitle"
            Layout.fillWidth: true
            text: UpdateOffer.noUpdateTitle
            textFormat: Text.PlainText
            font: Theme.titleMedium.font
            color: Theme.textPrimary
        }
        Text {
            objectName: "noUpdateText"
            Layout.fillWidth: true
            text: UpdateOffer.noUpdateText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.textPrimary
        }
        UpdateDialogButton {
            id: ok
            objectName: "noUpdateOkButton"
            Layout.alignment: Qt.AlignRight
            text: UpdateOffer.okLabel
            onClicked: UpdateOffer.closeNoUpdate()
        }
    }
}
