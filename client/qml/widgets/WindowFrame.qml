import QtQuick
import QtQuick.Layouts
import Zelvane

// The window's own frame around a screen: a 40-high title bar with the logo area on the left, an
// empty middle that moves the window when dragged, and Minimize and Close on the right.
Item {
    id: frame
    default property alias content: body.data

    Rectangle {
        id: titleBar
        objectName: "titleBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: Theme.titleBarHeight
        color: Theme.surface

        RowLayout {
            anchors.fill: parent
            spacing: 0

            Item {
                Layout.preferredWidth: Theme.logoAreaWidth
                Layout.fillHeight: true
                SvgAsset {
                    anchors.centerIn: parent
                    width: 24; height: 24
                    path: "assets/icons/zelvane_r 2.svg"
                    description: qsTr("Zelvane Logo")
                }
            }
            MouseArea {
                objectName: "dragArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                property point pressedAt
                property bool manual: false
                onPressed: (mouse) => {
                    manual = !AppWindow.startSystemMove()
                    if (manual) {
                        pressedAt = mapToGlobal(mouse.x, mouse.y)
                        AppWindow.beginManualMove()
                    }
                }
                onPositionChanged: (mouse) => {
                    if (!manual) return
                    const now = mapToGlobal(mouse.x, mouse.y)
                    AppWindow.moveBy(now.x - pressedAt.x, now.y - pressedAt.y)
                }
                onReleased: manual = false
            }
            WindowControlButton {
                objectName: "minimizeButton"
                text: qsTr("Minimize")
                onClicked: AppWindow.minimize()
            }
            WindowControlButton {
                objectName: "closeButton"
                text: qsTr("Close")
                isClose: true
                onClicked: AppWindow.closeButtonPressed()
            }
        }
    }
    Item {
        id: body
        anchors { left: parent.left; right: parent.right; top: titleBar.bottom; bottom: parent.bottom }
    }
}
