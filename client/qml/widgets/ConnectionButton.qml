import QtQuick
import Zelvane

// The round connect button: the state's diagonal gradient, soft shadows that weaken while it is
// pressed, a turning sync icon while connecting or disconnecting, ripples while connected. It is
// never disabled; `toggled` says it was pressed and released (a cancelled press only returns).
Item {
    id: button
    property color startColor
    property color endColor
    property bool spinning
    property bool rippling
    property string accessibleName
    signal toggled()

    width: 140
    height: 140
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: button.toggled()
    Keys.onSpacePressed: button.toggled()
    Keys.onReturnPressed: button.toggled()
    Keys.onEnterPressed: button.toggled()

    FocusRing { radius: width / 2; pressed: area.pressed }

    // Three rings that grow and fade over a 2 s cycle, a third of the cycle apart.
    property real ripplePhase: 0
    NumberAnimation on ripplePhase {
        from: 0; to: 1; duration: 2000; loops: Animation.Infinite
        running: button.rippling && button.visible
    }
    Repeater {
        model: 3
        Rectangle {
            readonly property real progress: (button.ripplePhase + index / 3) % 1
            anchors.centerIn: parent
            width: 120; height: 120; radius: 60
            color: "transparent"
            border.width: 2
            border.color: button.startColor
            visible: button.rippling
            scale: 1 + progress * 0.5
            opacity: 1 - progress
        }
    }

    Item {
        id: face
        anchors.centerIn: parent
        width: 120
        height: 120
        scale: area.pressed ? 0.95 : 1
        Behavior on scale { NumberAnimation { duration: 150 } }

        // Soft shadows in the state's colours.
        Repeater {
            model: [{ "grow": 14, "alpha": 0.12 }, { "grow": 6, "alpha": 0.25 }]
            Rectangle {
                anchors.centerIn: parent
                width: 120 + modelData.grow; height: width; radius: width / 2
                color: index === 0 ? button.endColor : button.startColor
                opacity: area.pressed ? modelData.alpha / 2 : modelData.alpha
            }
        }
        // A circle turned by 45 degrees: its top-to-bottom gradient runs top-left to bottom-right.
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            rotation: -45
            gradient: Gradient {
                GradientStop { position: 0; color: button.startColor }
                GradientStop { position: 1; color: button.endColor }
            }
        }
        ConnectionIcon {
            objectName: "connectSpinner"
            anchors.centerIn: parent
            visible: button.spinning
            name: "sync"
            size: 48
            transformOrigin: Item.Center
            RotationAnimation on rotation {
                from: 0; to: 360; duration: 2000; loops: Animation.Infinite
                running: button.spinning && button.visible
            }
        }
        ConnectionIcon {
            anchors.centerIn: parent
            visible: !button.spinning
            name: "power"
            size: 56
        }
    }

    MouseArea {
        id: area
        anchors.centerIn: parent
        width: 120; height: 120
        onClicked: button.toggled()
    }
}
