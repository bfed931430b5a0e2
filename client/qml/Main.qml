import QtQuick
import QtQuick.Window
import Zelvane

Window {
    width: 590
    height: 844
    visible: true
    title: "Ovex"
    color: Theme.primary
}
