import QtQuick
import Zelvane

PlaceholderScreen {
    objectName: "aboutScreen"
    title: qsTr("About")
}
