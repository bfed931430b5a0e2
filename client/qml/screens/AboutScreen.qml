import QtQuick
import Zelvane

// The about screen. On the route "/about" it stands alone inside the window frame without the
// update check; inside the login screen it is embedded without it, inside the main screen
// embedded with it (`embedded: true; showUpdateCheck: true`).
Rectangle {
    id: screen
    objectName: "aboutScreen"
    property bool embedded: false
    property bool showUpdateCheck: false
    color: Theme.pageBackground

    Loader {
        anchors.fill: parent
        sourceComponent: screen.embedded ? bare : framed
    }
    Component {
        id: framed
        WindowFrame {
            AboutPanel {
                anchors.fill: parent
                showUpdateCheck: screen.showUpdateCheck
            }
        }
    }
    Component {
        id: bare
        AboutPanel { showUpdateCheck: screen.showUpdateCheck }
    }
}
