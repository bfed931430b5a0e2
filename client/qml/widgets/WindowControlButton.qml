import QtQuick
import QtQuick.Controls
import Zelvane

// A button of the window frame's title bar: 46 x 40, an icon of 16, a tooltip. The close button
// turns red under the pointer with a white icon, the others a faint white.
AbstractButton {
    id: control
    property bool isClose: false
    property string tooltip: text

    implicitWidth: Theme.windowButtonWidth
    implicitHeight: Theme.titleBarHeight
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: control.clicked()
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    FocusRing { inset: 2; radius: 2 }

    readonly property color iconColor: control.hovered && control.isClose ? Theme.textOnPrimary : "black"

    background: Rectangle {
        color: control.hovered ? (control.isClose ? Theme.windowCloseHover : Theme.windowButtonHover) : "transparent"
    }
    contentItem: Item {
        // Drawn, so the icon takes the colour of the state.
        Item {
            anchors.centerIn: parent
            width: Theme.windowButtonIconSize
            height: Theme.windowButtonIconSize
            Rectangle {
                visible: !control.isClose
                anchors.centerIn: parent
                width: 10; height: 1.5
                color: control.iconColor
            }
            Repeater {
                model: control.isClose ? [45, -45] : []
                Rectangle {
                    anchors.centerIn: parent
                    width: 12; height: 1.5
                    rotation: modelData
                    color: control.iconColor
                }
            }
        }
    }
    ToolTip.visible: hovered
    ToolTip.text: tooltip
    ToolTip.delay: 600
}
