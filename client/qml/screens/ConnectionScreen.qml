import QtQuick
import Zelvane

// A page of the main screen (for now its title only).
Rectangle {
    objectName: "connectionScreen"
    color: Theme.pageBackground
}
