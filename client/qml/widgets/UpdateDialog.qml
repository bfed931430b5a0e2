import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// The update dialog: the offered update and the two answers. What it says and what each answer
// does is the UpdateOffer model's; a forced update cannot be dismissed and offers only Update Now.
Popup {
    id: dialog
    objectName: "updateDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 440
    padding: 24
    modal: true
    focus: true
    closePolicy: UpdateOffer.forced ? Popup.NoAutoClose : (Popup.CloseOnPressOutside | Popup.CloseOnEscape)

    function sync() {
        if (UpdateOffer.offerOpen && !visible) open()
        else if (!UpdateOffer.offerOpen && visible) close()
    }
    Component.onCompleted: sync()
    Connections {
        target: UpdateOffer
        function onChanged() { dialog.sync() }
    }
    // Closed by a tap outside or Escape (never when forced): Remind Later.
    onClosed: if (UpdateOffer.offerOpen) UpdateOffer.dismissOffer()
    onOpened: (UpdateOffer.forced ? updateNow : remindLater).forceActiveFocus()

    Overlay.modal: Rectangle {
        color: Qt.rgba(Theme.textPrimary.r, Theme.textPrimary.g, Theme.textPrimary.b, 0.4)
    }
    background: Rectangle {
        radius: 12
        color: Theme.surface
    }

    contentItem: ColumnLayout {
        spacing: 12
        Accessible.role: Accessible.Dialog
        Accessible.name: UpdateOffer.title

        Text {
            objectName: "updateDialogTitle"
            Layout.fillWidth: true
            text: UpdateOffer.title
            textFormat: Text.PlainText
            font: Theme.titleMedium.font
            color: Theme.textPrimary
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "updateCurrentVersion"
            Layout.fillWidth: true
            text: UpdateOffer.currentVersionText
            textFormat: Text.PlainText
            font: Theme.bodyMedium.font
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "updateLatestVersion"
            Layout.fillWidth: true
            text: UpdateOffer.latestVersionText
            textFormat: Text.PlainText
            font: Theme.bodyMedium.font
            color: Theme.textPrimary
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "updateReleaseNotesHeading"
            visible: UpdateOffer.hasReleaseNotes
            Layout.topMargin: 4
            text: UpdateOffer.releaseNotesHeading
            textFormat: Text.PlainText
            font: Theme.titleMedium.font
            color: Theme.textPrimary
        }
        ScrollView {
            visible: UpdateOffer.hasReleaseNotes
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(notes.implicitHeight, 240)
            clip: true
            contentWidth: availableWidth
            Text {
                id: notes
                objectName: "updateReleaseNotes"
                width: parent.width
                // Remote text: never rich text.
                text: UpdateOffer.releaseNotes
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium.font
                color: Theme.textPrimary
            }
        }
        Text {
            objectName: "updateForcedText"
            visible: UpdateOffer.forced
            Layout.fillWidth: true
            text: UpdateOffer.forcedText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.error
        }
        RowLayout {
            Layout.topMargin: 8
            Layout.alignment: Qt.AlignRight
            spacing: 12
            UpdateDialogButton {
                id: remindLater
                objectName: "remindLaterButton"
                visible: !UpdateOffer.forced
                primary: false
                text: UpdateOffer.remindLaterLabel
                onClicked: UpdateOffer.remindLater()
            }
            UpdateDialogButton {
                id: updateNow
                objectName: "updateNowButton"
                text: UpdateOffer.updateNowLabel
                onClicked: UpdateOffer.updateNow()
            }
        }
    }
}
