import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// The settings page of the main screen (no frame, no sidebar), on the light warm background:
// the application card (language, auto start), the routing card (RoutingModeSelector) and, while
// the staged routing differs from the applied one, "Apply Settings". SettingsModel holds every
// rule; it loads on each showing of the page and forgets a pending edit when the page goes.
Rectangle {
    id: page
    objectName: "settingsScreen"
    color: Theme.pageBackground

    Component.onCompleted: if (visible) SettingsModel.open()
    Component.onDestruction: SettingsModel.close()
    onVisibleChanged: visible ? SettingsModel.open() : SettingsModel.close()

    // Until the translations are in, the page has nothing to say in the user's language.
    ColumnLayout {
        objectName: "settingsLoading"
        anchors.centerIn: parent
        visible: !Language.initialized
        spacing: 12
        BusyIndicator { Layout.alignment: Qt.AlignHCenter; running: parent.visible }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Loading localizations..."
            textFormat: Text.PlainText
            font: Theme.bodyMedium.font
            color: Theme.textSecondary
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        visible: Language.initialized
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
