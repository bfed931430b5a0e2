import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// The settings page of the main screen (no frame, no sidebar), on the light warm background:
// the application card (language, auto start, connection notifications), the routing card (RoutingModeSelector) and, while
// the staged routing differs from the applied one, "Apply Settings". SettingsPage says whether the
// page loads, failed to build or shows its settings; SettingsModel holds every rule of the
// settings, loads on each showing of the page and forgets a pending edit when the page goes.
Rectangle {
    id: page
    objectName: "settingsScreen"
    color: Theme.pageBackground

    ColumnLayout {
        objectName: "settingsLoading"
        anchors.centerIn: parent
        visible: SettingsPage.state === "loading"
        spacing: 12
        BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible; Accessible.ignored: true }
        ReadableText {
            Layout.alignment: Qt.AlignHCenter
            text: SettingsPage.loadingText
            textFormat: Text.PlainText
            font: Theme.bodyMedium.font
            color: Theme.textSecondary
        }
    }

    ColumnLayout {
        objectName: "settingsFailed"
        anchors.centerIn: parent
        width: parent.width - 48
        visible: SettingsPage.state === "failed"
        spacing: 12
        Accessible.role: Accessible.AlertMessage
        Accessible.name: SettingsPage.errorText
        LineIcon {
            objectName: "settingsErrorIcon"
            Layout.alignment: Qt.AlignHCenter
            name: "error"
            size: 48
            color: Theme.error
        }
        Text {
            objectName: "settingsErrorText"
            Accessible.ignored: true  // read through the alert around it
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: SettingsPage.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
            color: Theme.error
        }
    }

    // Made once the model is built: nothing below reads SettingsModel before.
    Loader {
        anchors.fill: parent
        active: SettingsPage.state === "ready"
        sourceComponent: settingsContent
    }

    Component {
        id: settingsContent
        Flickable {
            id: flick
            Component.onCompleted: if (visible) SettingsModel.open()
            Component.onDestruction: SettingsModel.close()
            onVisibleChanged: visible ? SettingsModel.open() : SettingsModel.close()
            anchors.fill: parent
            contentHeight: column.implicitHeight + 48
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: column
                x: 24
                y: 24
                width: flick.width - 48
                spacing: 12

                SettingsSectionTitle { objectName: "appSettingsTitle"; text: qsTr("App Settings") }

                SettingsCard {
                    objectName: "appSettingsCard"
                    Layout.fillWidth: true
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.margins: 16
                        spacing: 16
                        Text {
                            Layout.fillWidth: true
                            text: qsTr("Language Settings")
                            textFormat: Text.PlainText
                            font: Theme.bodyMediumBold
                            color: Theme.textPrimary
                        }
                        SettingsLanguageChoice { objectName: "languageZh"; code: "zh"; label: "中文" }
                        SettingsLanguageChoice { objectName: "languageEn"; code: "en"; label: "English" }
                    }
                    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.divider }
                    SettingsSwitchRow {
                        Layout.fillWidth: true
                        Layout.margins: 16
                        label: qsTr("Auto Start")
                        switchName: "autoStartSwitch"
                        value: SettingsModel.autoStart
                        onToggledTo: (on) => SettingsModel.setAutoStart(on)
                    }
                    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.divider }
                    SettingsSwitchRow {
                        Layout.fillWidth: true
                        Layout.margins: 16
                        label: qsTr("Connection notifications")
                        switchName: "connectionNoticesSwitch"
                        value: SettingsModel.connectionNotices
                        onToggledTo: (on) => SettingsModel.setConnectionNotices(on)
                    }
                }

                SettingsSectionTitle {
                    objectName: "routingSettingsTitle"
                    Layout.topMargin: 12
                    text: qsTr("Routing Settings")
                }

                RoutingModeSelector {
                    objectName: "routingModeSelector"
                    Layout.fillWidth: true
                }

                SettingsApplyButton {
                    objectName: "applySettingsButton"
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    visible: SettingsModel.showApply
                }
            }
        }
    }
}
