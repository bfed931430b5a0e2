import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// The progress dialog of one download and installation: the status, then a progress bar with
// its percentage (a spinner before the first bytes), a red error or a green check, and the
// buttons of the state. Every rule is the UpdateProgress model's; a tap outside does nothing.
Popup {
    id: dialog
    objectName: "updateProgressDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 400
    padding: 24
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose

    readonly property bool running: !UpdateProgress.error && !UpdateProgress.completed

    function sync() {
        if (UpdateProgress.open && !visible) open()
        else if (!UpdateProgress.open && visible) close()
    }
    Component.onCompleted: sync()
    Connections {
        target: UpdateProgress
        function onChanged() { dialog.sync() }
    }
    onOpened: cancelButton.forceActiveFocus()

    Overlay.modal: Rectangle {
        color: Qt.rgba(Theme.textPrimary.r, Theme.textPrimary.g, Theme.textPrimary.b, 0.4)
    }
    background: Rectangle {
        radius: 12
        color: Theme.surface
    }

    // A round sign in its colour: the error's "!" or the completed check.
    component StateSign: Rectangle {
        property alias sign: mark.text
        property color signColor
        Layout.alignment: Qt.AlignHCenter
        width: 48; height: 48; radius: 24
        color: "transparent"
        border.width: 3
        border.color: signColor
        Text {
            id: mark
            anchors.centerIn: parent
            color: parent.signColor
            font.pixelSize: 24
            font.bold: true
        }
    }

    contentItem: ColumnLayout {
        spacing: 16
        Accessible.role: Accessible.Dialog
        Accessible.name: UpdateProgress.title

        Text {
            objectName: "updateProgressTitle"
            Layout.fillWidth: true
            text: UpdateProgress.title
            textFormat: Text.PlainText
            font: Theme.titleMedium.font
            color: Theme.textPrimary
        }
        Text {
            objectName: "updateStatusText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: UpdateProgress.statusText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.textPrimary
        }

        ProgressBar {
            id: bar
            objectName: "updateProgressBar"
            visible: UpdateProgress.showsProgressBar
            Layout.fillWidth: true
            from: 0
            to: 1
            value: UpdateProgress.progress
            background: Rectangle {
                implicitHeight: 8
                radius: 4
                color: Theme.inputBorder
            }
            contentItem: Item {
                implicitHeight: 8
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 4
                    color: Theme.primary
                }
            }
        }
        Text {
            objectName: "updatePercentText"
            visible: UpdateProgress.showsProgressBar
            Layout.alignment: Qt.AlignHCenter
            text: UpdateProgress.percentText
            textFormat: Text.PlainText
            font: Theme.bodyMedium.font
            color: Theme.secondary
        }
        BusyIndicator {
            objectName: "updateSpinner"
            visible: UpdateProgress.showsSpinner
            running: visible
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 40
            implicitHeight: 40
        }

        StateSign {
            objectName: "updateErrorIcon"
            visible: UpdateProgress.error
            sign: "!"
            signColor: Theme.error
        }
        Text {
            objectName: "updateErrorText"
            visible: UpdateProgress.error
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: UpdateProgress.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.error
        }
        StateSign {
            objectName: "updateCompletedIcon"
            visible: UpdateProgress.completed
            sign: "\u2713"
            signColor: Theme.success
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 12
            UpdateDialogButton {
                objectName: "updateRetryButton"
                visible: UpdateProgress.error
                text: UpdateProgress.retryLabel
                onClicked: UpdateProgress.retry()
            }
            UpdateDialogButton {
                objectName: "updateCloseButton"
                visible: UpdateProgress.error
                primary: false
                text: UpdateProgress.closeLabel
                onClicked: UpdateProgress.close()
            }
            UpdateDialogButton {
                objectName: "updateOkButton"
                visible: UpdateProgress.completed
                text: UpdateProgress.okLabel
                onClicked: UpdateProgress.close()
            }
            UpdateDialogButton {
                id: cancelButton
                objectName: "updateCancelButton"
                visible: dialog.running
                enabled: !UpdateProgress.cancelling
                primary: false
                text: UpdateProgress.cancelLabel
                onClicked: UpdateProgress.cancel()
            }
        }
    }
}
