import QtQuick
import QtQuick.Controls
import Zelvane

// The short notices at the top of the window: one at a time, in beside the navigation sidebar.
// What is shown, when it goes and whether a swipe dismisses it are the presenter's rules; this
// layer lays the card out and plays the animations.
Item {
    id: layer
    readonly property var notice: Notifications.current
    readonly property int cardHeight: 64
    // 16 below the window frame's title bar, so Minimize and Close stay visible and reachable.
    readonly property int cardTop: Theme.titleBarHeight + 16

    Rectangle {
        id: card
        objectName: "notificationCard"
        visible: layer.notice.valid
        // Centred in the width beside the sidebar: 136 from the left edge, 16 from the right.
        x: 136 + Math.max(0, (layer.width - 136 - 16 - width) / 2)
        y: layer.cardTop
        width: Math.min(400, layer.width - 136 - 16)
        height: layer.cardHeight
        radius: 8
        color: Qt.rgba(1, 1, 1, 0.95)
        border.width: 1
        border.color: layer.notice.color
        Accessible.role: Accessible.AlertMessage
        Accessible.name: layer.notice.message

        // The type's icon: a ring in its colour around a sign.
        Rectangle {
            id: icon
            anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
            width: 24; height: 24; radius: 12
            color: "transparent"
            border.width: 2
            border.color: layer.notice.color
            Text {
                anchors.centerIn: parent
                text: ({ "check_circle": "\u2713", "sync": "\u21bb", "error": "!", "warning": "!", "info": "i" })[layer.notice.icon] || "i"
                color: layer.notice.color
                font.pixelSize: 14
                font.bold: true
            }
        }
        Text {
            objectName: "notificationText"
            anchors { left: icon.right; leftMargin: 10; right: closeNotice.left; rightMargin: 6; verticalCenter: parent.verticalCenter }
            text: layer.notice.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font: Theme.bodyMedium.font
            color: Theme.textPrimary
        }
        WindowControlButton {
            id: closeNotice
            objectName: "closeNotificationButton"
            anchors { right: parent.right; rightMargin: 4; verticalCenter: parent.verticalCenter }
            implicitWidth: 32; implicitHeight: 32
            isClose: true
            text: qsTr("Close notification")
            // Not announced while no notice is shown.
            Accessible.ignored: !layer.notice.valid
            onClicked: Notifications.close()
        }

        DragHandler {
            id: swipe
            target: null
            yAxis.enabled: true
            xAxis.enabled: false
            onTranslationChanged: if (active && !Notifications.leaving) Notifications.drag(translation.y, 0)
            onActiveChanged: if (!active && !Notifications.leaving) Notifications.drag(translation.y, centroid.velocity.y)
        }

        ParallelAnimation {
            id: enter
            NumberAnimation { target: card; property: "y"; from: layer.cardTop - card.height / 2; to: layer.cardTop; duration: 300; easing.type: Easing.OutCubic }
            NumberAnimation { target: card; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.OutCubic }
        }
        ParallelAnimation {
            id: leaveReverse
            NumberAnimation { target: card; property: "y"; to: layer.cardTop - card.height / 2; duration: 300; easing.type: Easing.InCubic }
            NumberAnimation { target: card; property: "opacity"; to: 0; duration: 300; easing.type: Easing.InCubic }
            onFinished: Notifications.finishLeaving()
        }
        ParallelAnimation {
            id: leaveSwipe
            NumberAnimation { target: card; property: "y"; to: layer.cardTop - 100; duration: 250; easing.type: Easing.InCubic }
            NumberAnimation { target: card; property: "opacity"; to: 0; duration: 250; easing.type: Easing.InCubic }
            onFinished: Notifications.finishLeaving()
        }
    }

    Connections {
        target: Notifications
        function onShown() {
            leaveReverse.stop(); leaveSwipe.stop(); enter.stop()
            enter.start()
        }
        function onLeavingStarted(exit) {
            enter.stop()
            if (exit === Notifications.SwipeUp) leaveSwipe.start()
            else leaveReverse.start()
        }
    }
}
