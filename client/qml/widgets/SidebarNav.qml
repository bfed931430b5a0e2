import QtQuick
import Zelvane

// The main screen's sidebar: a dark slate column with a thin light border on its right, its
// entries one under the other. `entries`: the model's maps (icon, label).
Rectangle {
    id: sidebar
    property var entries: []
    property int currentIndex: 0
    signal entrySelected(int index)

    implicitWidth: Theme.sidebarWidth
    color: Theme.sidebar

    Column {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        Repeater {
            model: sidebar.entries
            SidebarEntry {
                objectName: "sidebarEntry" + index
                width: sidebar.width
                glyph: modelData.icon
                label: modelData.label
                current: index === sidebar.currentIndex
                onActivated: sidebar.entrySelected(index)
            }
        }
    }
    Rectangle {
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        width: 1
        color: Theme.sidebarBorder
    }
}
