import QtQuick
import Zelvane

PlaceholderScreen {
    objectName: "mainScreen"
    title: qsTr("Connection")
}
