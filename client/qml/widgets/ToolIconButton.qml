import QtQuick
import QtQuick.Controls
import Zelvane

// A round icon-only button with a tooltip that is also its accessible name.
AbstractButton {
    id: control
    property string iconName
    property color iconColor: Theme.secondary
    property string tooltip
    property real iconSize: 20

    implicitWidth: 36
    implicitHeight: 36
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Accessible.onPressAction: control.clicked()
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
    FocusRing { radius: width / 2 }

    background: Rectangle {
        radius: width / 2
        color: control.pressed ? Theme.hoverStrong : control.hovered ? Theme.hoverFaint : "transparent"
    }
    contentItem: Item {
        LineIcon {
            anchors.centerIn: parent
            name: control.iconName
            color: control.iconColor
            size: control.iconSize
        }
    }
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.text: tooltip
    ToolTip.delay: 600
}
