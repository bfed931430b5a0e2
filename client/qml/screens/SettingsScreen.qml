import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// The settings page of the main screen (no frame, no sidebar), on the light warm background:
// the application card (language, auto start), the routing card (RoutingModeSelector) and, while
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
        BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
        Text {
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
        LineIcon {
            objectName: "settingsErrorIcon"
            Layout.alignment: Qt.AlignHCenter
            name: "error"
            size: 48
            color: Theme.error
        }
        Text {
            objectName: "settingsErrorText"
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
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.margins: 16
                        spacing: 16
                        Text {
                            Layout.fillWidth: true
                            text: qsTr("Auto Start")
                            textFormat: Text.PlainText
                            font: Theme.bodyMediumBold
                            color: Theme.textPrimary
                        }
                        Switch {
                            id: autoStartSwitch
                            objectName: "autoStartSwitch"
                            checked: SettingsModel.autoStart
                            Accessible.name: qsTr("Auto Start")
                            Accessible.onPressAction: toggle()
                            indicator: Rectangle {
                                implicitWidth: 44
                                implicitHeight: 24
                                x: autoStartSwitch.leftPadding
                                y: (autoStartSwitch.height - height) / 2
                                radius: height / 2
                                color: autoStartSwitch.checked ? Theme.primary : Theme.inputBorder
                                Rectangle {
                                    x: autoStartSwitch.checked ? parent.width - width - 3 : 3
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 18
                                    height: 18
                                    radius: 9
                                    color: Theme.surface
                                    Behavior on x { NumberAnimation { duration: 120 } }
                                }
                            }
                            // Bound to checked, not to clicks: the accessibility toggle changes checked
                            // without a click. The model's answer (kept or put back) is shown again.
                            onCheckedChanged: {
                                if (checked !== SettingsModel.autoStart) SettingsModel.setAutoStart(checked)
                                checked = Qt.binding(function() { return SettingsModel.autoStart })
                            }
                        }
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
