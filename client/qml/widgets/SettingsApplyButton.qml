import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Zelvane

// "Apply Settings", full width, with a check mark; while the settings load or save it cannot be
// pressed, reads "Applying..." and shows a small turning ring. SettingsModel gives the text.
Button {
    id: button
    enabled: !SettingsModel.busy
    implicitHeight: 44
    text: SettingsModel.applyText
    Accessible.name: text
    Accessible.onPressAction: SettingsModel.apply()
    onClicked: SettingsModel.apply()
    FocusRing { inset: -4; radius: 12 }

    background: Rectangle {
        radius: 8
        color: Theme.primary
        opacity: button.enabled ? (button.down ? 0.85 : 1) : 0.6
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 8
            BusyIndicator {
                objectName: "applyBusyRing"
                visible: SettingsModel.busy
                running: visible
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Shape {
                visible: !SettingsModel.busy
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                scale: 18 / 24
                transformOrigin: Item.TopLeft
                ShapePath {
                    strokeColor: "transparent"
                    fillColor: Theme.textOnPrimary
                    PathSvg { path: "M9 16.17L4.83 12l-1.42 1.41L9 19 21 7l-1.41-1.41z" }
                }
            }
            Text {
                objectName: "applySettingsText"
                text: button.text
                textFormat: Text.PlainText
                font: Theme.bodyMediumBold
                color: Theme.textOnPrimary
            }
        }
    }
}
