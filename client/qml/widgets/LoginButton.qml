import QtQuick
import QtQuick.Controls
import Zelvane

// The form's full-width action: disabled with a white progress ring while `busy`.
Button {
    id: button
    property bool busy: false
    enabled: !busy
    height: 48
    Accessible.name: text
    Accessible.onPressAction: clicked()
    FocusRing { inset: -4; radius: 12 }
    contentItem: Item {
        Text {
            anchors.centerIn: parent
            visible: !button.busy
            text: button.text
            color: Theme.textOnPrimary
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: button.busy
            running: button.busy
            width: 24; height: 24
        }
    }
    background: Rectangle {
        radius: 8
        color: Theme.primary
        opacity: button.enabled ? 1 : 0.6
    }
}
