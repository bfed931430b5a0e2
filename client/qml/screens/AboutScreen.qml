import QtQuick
import Zelvane

// The about screen. On the route "/about" it stands alone inside the window frame, with the login
// sidebar beside it (About selected) and without the update check; inside the login screen it is
// embedded without it, inside the main screen embedded with it (`embedded: true;
// showUpdateCheck: true`).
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
            Row {
                anchors.fill: parent
                LoginSidebar {
                    id: sidebar
                    height: parent.height
                    selected: 5
                    onChosen: entry => SidebarRoutes.choose(entry)
                }
                AboutPanel {
                    width: parent.width - sidebar.width
                    height: parent.height
                    showUpdateCheck: screen.showUpdateCheck
                }
            }
        }
    }
    Component {
        id: bare
        AboutPanel { showUpdateCheck: screen.showUpdateCheck }
    }
}
