import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// The about screen's content (without the window frame), on the light warm background: the
// shield logo, the information card (name, version with the optional update check, device id),
// the agreements card with its three links, and the copyright line. AboutModel holds what is
// shown and does what is pressed.
Rectangle {
    id: panel
    property bool showUpdateCheck: false
    color: Theme.pageBackground

    Component.onCompleted: AboutModel.requestDeviceId()

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: Math.max(column.implicitHeight + 48, height)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: flick.width - 48
            height: flick.contentHeight - 48
            spacing: 16

            ShieldLogo {
                objectName: "aboutLogo"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 90
                Layout.preferredHeight: 80
                Layout.topMargin: 8
                Layout.bottomMargin: 8
            }

            InfoCard {
                objectName: "aboutInfoCard"
                Layout.fillWidth: true
                InfoRow {
                    label: qsTr("Application Name")
                    Text {
                        objectName: "applicationName"
                        text: AboutModel.applicationName
                        textFormat: Text.PlainText
                        font: Theme.bodyMedium.font
                        color: Theme.textPrimary
                    }
                }
                InfoRow {
                    label: qsTr("Version")
                    Text {
                        objectName: "versionText"
                        text: AboutModel.version
                        textFormat: Text.PlainText
                        font: Theme.bodyMedium.font
                        color: Theme.textPrimary
                    }
                    Item {
                        visible: panel.showUpdateCheck && AboutModel.updateCheckAvailable
                        Layout.preferredWidth: Math.max(checkButton.implicitWidth, 28)
                        Layout.preferredHeight: 28
                        Button {
                            id: checkButton
                            objectName: "checkUpdateButton"
                            anchors.centerIn: parent
                            visible: !AboutModel.checkingUpdate
                            flat: true
                            text: qsTr("Check Update")
                            font: Theme.labelSmallBold
                            palette.buttonText: Theme.primary
                            Accessible.name: text
                            Accessible.onPressAction: AboutModel.checkUpdate()
                            onClicked: AboutModel.checkUpdate()
                        }
                        BusyIndicator {
                            objectName: "updateCheckBusy"
                            anchors.centerIn: parent
                            width: 24; height: 24
                            visible: AboutModel.checkingUpdate
                            running: visible
                            Accessible.name: qsTr("Checking for updates")
                        }
                    }
                }
                InfoRow {
                    label: qsTr("Device ID")
                    last: true
                    Text {
                        objectName: "deviceIdText"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        wrapMode: Text.WrapAnywhere
                        text: AboutModel.deviceIdState === AboutModel.Ready ? AboutModel.deviceId
                            : AboutModel.deviceIdState === AboutModel.Failed ? qsTr("Failed to get")
                            : qsTr("Getting...")
                        textFormat: Text.PlainText
                        font: Theme.bodyMedium.font
                        color: AboutModel.deviceIdState === AboutModel.Failed ? Theme.error : Theme.textPrimary
                    }
                }
            }

            InfoCard {
                objectName: "agreementsCard"
                Layout.fillWidth: true
                title: qsTr("Agreements")
                LinkRow {
                    objectName: "termsLink"
                    title: qsTr("Terms of Service")
                    detail: qsTr("Click to view")
                    onClicked: AboutModel.open(AboutModel.TermsOfService)
                }
                LinkRow {
                    objectName: "privacyLink"
                    title: qsTr("Privacy Policy")
                    detail: qsTr("Click to view")
                    onClicked: AboutModel.open(AboutModel.PrivacyPolicy)
                }
                LinkRow {
                    objectName: "websiteLink"
                    title: qsTr("Official Website")
                    detail: AboutModel.websiteUrl
                    last: true
                    onClicked: AboutModel.open(AboutModel.Website)
                }
            }

            Item { Layout.fillHeight: true }

            Text {
                objectName: "copyrightText"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: AboutModel.copyright
                textFormat: Text.PlainText
                font: Theme.labelSmall.font
                color: Theme.textSecondary
            }
        }
    }
}
