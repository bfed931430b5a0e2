import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// The routing card: one radio row per mode SettingsModel offers (title and subtitle), and for
// custom routing the panel with the routes input. While the settings load or save, the rows do
// not react and a small ring turns at the card's top right. Typing hands the text to the model,
// which takes it after a pause; the input shows the model's routes when they change otherwise.
Item {
    id: selector
    implicitHeight: card.implicitHeight

    SettingsCard {
        id: card
        anchors { left: parent.left; right: parent.right; top: parent.top }

        Repeater {
            model: SettingsModel.modeRows
            delegate: ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0

                Rectangle {
                    visible: index > 0
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Theme.divider
                }
                // A RadioButton for screen readers (see SettingsLanguageChoice); the model checks it.
                RadioButton {
                    id: row
                    objectName: "routingMode_" + modelData.mode
                    autoExclusive: false
                    checkable: false
                    indicator: null
                    Layout.fillWidth: true
                    enabled: !SettingsModel.busy
                    checked: modelData.selected
                    leftPadding: 16
                    rightPadding: 40
                    topPadding: 12
                    bottomPadding: 12
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    Accessible.name: modelData.title
                    Accessible.description: modelData.subtitle
                    Accessible.onPressAction: SettingsModel.selectMode(modelData.mode)
                    onClicked: SettingsModel.selectMode(modelData.mode)
                    Keys.onReturnPressed: SettingsModel.selectMode(modelData.mode)
                    Keys.onEnterPressed: SettingsModel.selectMode(modelData.mode)
                    FocusRing { inset: 2; radius: Theme.cardRadius - 2 }

                    background: Rectangle { color: row.hovered && row.enabled ? Theme.hoverFaint : "transparent"; radius: Theme.cardRadius }
                    contentItem: RowLayout {
                        spacing: 12
                        SettingsRadioMarker { Layout.alignment: Qt.AlignTop; Layout.topMargin: 2; selected: row.checked }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            Text {
                                objectName: "routingModeTitle"
                                Layout.fillWidth: true
                                text: modelData.title
                                textFormat: Text.PlainText
                                font: Theme.bodyMediumBold
                                color: Theme.textPrimary
                            }
                            Text {
                                objectName: "routingModeSubtitle"
                                Layout.fillWidth: true
                                text: modelData.subtitle
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: Theme.labelSmall.font
                                color: Theme.textSecondary
                            }
                        }
                    }
                }
            }
        }

        // The custom routes panel, sliding open while the mode is custom.
        Rectangle {
            id: routesPanel
            objectName: "customRoutesPanel"
            Layout.fillWidth: true
            Layout.margins: SettingsModel.showCustomRoutes ? 12 : 0
            Layout.preferredHeight: SettingsModel.showCustomRoutes ? routesColumn.implicitHeight + 24 : 0
            Behavior on Layout.preferredHeight { NumberAnimation { duration: Theme.pageTransitionMs; easing.type: Easing.OutCubic } }
            visible: Layout.preferredHeight > 0
            clip: true
            radius: 8
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
            border.width: Theme.inputBorderWidth
            border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.25)

            ColumnLayout {
                id: routesColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                spacing: 6
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Please enter network segments to route")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMediumBold
                    color: Theme.textPrimary
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Separate multiple segments with commas, e.g.: 192.168.0.0/16,10.0.0.0/8")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.labelSmall.font
                    color: Theme.textSecondary
                }
                TextArea {
                    id: routesInput
                    objectName: "customRoutesInput"
                    property bool following: false
                    readonly property real lineHeight: fontMetrics.lineSpacing
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(Math.max(contentHeight, 3 * lineHeight), 5 * lineHeight) + topPadding + bottomPadding
                    wrapMode: TextEdit.Wrap
                    placeholderText: qsTr("Enter network segments...")
                    font: Theme.bodyMedium.font
                    color: Theme.textPrimary
                    Accessible.name: qsTr("Please enter network segments to route")
                    background: Rectangle {
                        radius: 6
                        color: Theme.surface
                        border.width: routesInput.activeFocus ? Theme.inputBorderFocusedWidth : Theme.inputBorderWidth
                        border.color: routesInput.activeFocus ? Theme.inputBorderFocused : Theme.inputBorder
                    }
                    FontMetrics { id: fontMetrics; font: routesInput.font }

                    function follow() {
                        if (SettingsModel.routesEditPending || text.trim() === SettingsModel.customRoutes) return
                        following = true
                        text = SettingsModel.customRoutes
                        following = false
                    }
                    Component.onCompleted: follow()
                    onTextChanged: if (!following) SettingsModel.editCustomRoutes(text)
                    Connections {
                        target: SettingsModel
                        function onChanged() { routesInput.follow() }
                    }
                }
                Text {
                    objectName: "customRoutesNote"
                    Layout.fillWidth: true
                    text: SettingsModel.invalidRoutes.length > 0
                          ? qsTr("Please ensure correct CIDR format: %1").arg(SettingsModel.invalidRoutes.join(", "))
                          : qsTr("Please ensure correct CIDR format")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.labelSmall.font
                    color: SettingsModel.invalidRoutes.length > 0 ? Theme.error : Theme.textSecondary
                }
            }
        }

    }

    // Over the card's top right corner.
    BusyIndicator {
        objectName: "routingBusyRing"
        anchors { top: parent.top; right: parent.right; margins: 8 }
        width: 24
        height: 24
        running: SettingsModel.busy
        visible: running
    }
}
