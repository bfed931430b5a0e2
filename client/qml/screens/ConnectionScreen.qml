import QtQuick
import Zelvane

// The main screen's connection page: the connect button, the status line, the connection timer,
// the server selector and, while connected, the rates. Every rule is ConnectionScreenModel's.
Rectangle {
    id: screen
    objectName: "connectionScreen"
    color: Theme.pageBackground

    Component.onCompleted: ConnectionScreenModel.attach()
    Component.onDestruction: ConnectionScreenModel.detach()

    Column {
        anchors.centerIn: parent
        spacing: 16

        ShieldLogo {
            objectName: "connectionLogo"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 45; height: 40
        }
        ConnectionButton {
            objectName: "connectButton"
            anchors.horizontalCenter: parent.horizontalCenter
            startColor: ConnectionScreenModel.gradientStart
            endColor: ConnectionScreenModel.gradientEnd
            spinning: ConnectionScreenModel.spinning
            rippling: ConnectionScreenModel.rippling
            accessibleName: ConnectionScreenModel.buttonName
            onToggled: ConnectionScreenModel.toggle(screen)
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            ConnectionIcon {
                objectName: "statusIcon"
                anchors.verticalCenter: parent.verticalCenter
                visible: name.length > 0
                name: ConnectionScreenModel.statusIcon
                color: ConnectionScreenModel.statusColor
                size: 20
            }
            ReadableText {
                objectName: "statusText"
                anchors.verticalCenter: parent.verticalCenter
                text: ConnectionScreenModel.statusText
                textFormat: Text.PlainText
                color: ConnectionScreenModel.statusColor
                font: Fonts.createFont(500, 16)
            }
        }
        ReadableText {
            objectName: "connectionTimer"
            anchors.horizontalCenter: parent.horizontalCenter
            height: 32
            verticalAlignment: Text.AlignVCenter
            text: ConnectionScreenModel.elapsedText
            textFormat: Text.PlainText
            font: Fonts.createFont(600, 28)
            color: Theme.textPrimary
        }
        ServerSelector {
            objectName: "serverSelector"
            anchors.horizontalCenter: parent.horizontalCenter
            serverName: ConnectionScreenModel.serverName
            latencyText: ConnectionScreenModel.latencyText
            latencyColor: ConnectionScreenModel.latencyColor
            active: ConnectionScreenModel.selectorActive
            onChooserRequested: ConnectionScreenModel.openChooser()
        }
        Item {
            objectName: "rateLine"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 334
            height: 20
            visible: ConnectionScreenModel.showRates
            ReadableText {
                objectName: "uploadRate"
                anchors.left: parent.left
                text: ConnectionScreenModel.uploadText
                textFormat: Text.PlainText
                font: Theme.bodyMedium.font
                color: Theme.textSecondary
            }
            ReadableText {
                objectName: "downloadRate"
                anchors.right: parent.right
                text: ConnectionScreenModel.downloadText
                textFormat: Text.PlainText
                font: Theme.bodyMedium.font
                color: Theme.textSecondary
            }
        }
    }

    ServerChooser { objectName: "serverChooser" }
}
