import QtQuick
import Zelvane

// The round marker of a choice on the settings page: green and filled when selected, grey when not.
Rectangle {
    property bool selected: false

    implicitWidth: 18
    implicitHeight: 18
    radius: width / 2
    color: "transparent"
    border.width: 2
    border.color: selected ? Theme.primary : Theme.secondary
    Accessible.ignored: true

    Rectangle {
        anchors.centerIn: parent
        width: 8
        height: 8
        radius: 4
        color: Theme.primary
        visible: parent.selected
    }
}
