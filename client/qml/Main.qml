import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Zelvane

// The application view: the loading page until the interface language is known, then the route
// the navigator shows, each change sliding in over 300 ms. The window itself is set up and shown
// by the window service (fixed size, frameless, centred).
Window {
    id: root
    objectName: "mainWindow"
    title: "Ovex"
    width: 590
    height: 844
    visible: false
    // Opaque: without a compositor a translucent frameless window is drawn black.
    color: Theme.pageBackground

    readonly property var screens: ({
        "/": "screens/LoginScreen.qml",
        "/main": "screens/MainScreen.qml",
        "/logs": "screens/LogsScreen.qml",
        "/about": "screens/AboutScreen.qml"
    })

    Loader {
        id: loadingPage
        anchors.fill: parent
        active: !Language.initialized
        sourceComponent: LoadingPage {}
    }

    StackView {
        id: routes
        objectName: "routes"
        anchors.fill: parent
        visible: Language.initialized

        function screenOf(route) { return Qt.resolvedUrl(root.screens[route]) }

        Component.onCompleted: if (Language.initialized) replace(null, screenOf(Navigator.currentRoute))

        Connections {
            target: Language
            function onInitializedChanged() {
                if (Language.initialized && routes.depth === 0) routes.replace(null, routes.screenOf(Navigator.currentRoute))
            }
        }
        Connections {
            target: Navigator
            function onCurrentRouteChanged(route, how) {
                if (how === "push") routes.push(routes.screenOf(route))
                else if (how === "pop") routes.pop()
                else routes.replace(routes.screenOf(route))
            }
        }

        // The new page slides in from 10% of the width on the right and fades in.
        readonly property Transition enterTransition: Transition {
            ParallelAnimation {
                NumberAnimation { property: "x"; from: routes.width * 0.1; to: 0; duration: Theme.pageTransitionMs; easing.type: Easing.OutCubic }
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.pageTransitionMs; easing.type: Easing.OutCubic }
            }
        }
        readonly property Transition exitTransition: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.pageTransitionMs; easing.type: Easing.OutCubic }
        }
        pushEnter: enterTransition
        pushExit: exitTransition
        replaceEnter: enterTransition
        replaceExit: exitTransition
        popEnter: enterTransition
        popExit: exitTransition
    }

    NotificationLayer {
        anchors.fill: parent
    }
    BottomBar {
        anchors.fill: parent
    }
    UpdateDialogHost {
        anchors.fill: parent
    }
}
