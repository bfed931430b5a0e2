import QtQuick
import Zelvane

// The route "/": the login screen (for now the shield logo in the window frame).
PlaceholderScreen {
    objectName: "loginScreen"
    title: qsTr("Login")
}
