import QtQuick
import QtQuick.Controls
import Zelvane

// The route "/": the login sidebar beside the login form (domain step, then credentials), or
// the embedded logs or about screen. Every rule is LoginController's.
WindowFrame {
    id: screen
    objectName: "loginScreen"

    Component.onCompleted: { LoginController.open(); intro.start() }
    Component.onDestruction: LoginController.close()

    Connections {
        target: LoginController
        function onEntrySelected() { pageIn.restart() }
    }

    Row {
        anchors.fill: parent
        LoginSidebar {
            id: sidebar
            height: parent.height
            selected: LoginController.selectedEntry
            onChosen: entry => LoginController.selectEntry(entry)
        }
        Rectangle {
            id: content
            width: parent.width - sidebar.width
            height: parent.height
            color: Theme.pageBackground
            clip: true

            Item {
                id: page
                objectName: "loginPage"
                width: content.width
                height: content.height
                opacity: 0
                NumberAnimation on x { id: pageIn; running: false; from: content.width * 0.1; to: 0; duration: 300; easing.type: Easing.OutCubic }

                // Made only while chosen: the logs and about screens keep no state of their own.
                Loader {
                    anchors.fill: parent
                    active: LoginController.selectedEntry === 4
                    sourceComponent: LogsScreen { embedded: true }
                }
                Loader {
                    anchors.fill: parent
                    active: LoginController.selectedEntry === 5
                    sourceComponent: AboutScreen { embedded: true }
                }

                Flickable {
                    id: scroller
                    anchors.fill: parent
                    visible: LoginController.selectedEntry === -1
                    contentHeight: Math.max(height, form.height + 80)
                    Column {
                        id: form
                        objectName: "loginForm"
                        width: LoginController.formWidth(screen.width, screen.height)
                        x: (scroller.width - width) / 2
                        y: Math.max(40, (scroller.height - height) / 2) + slide
                        property real slide: 0
                        spacing: 20

                        ShieldLogo { objectName: "shieldLogo"; anchors.horizontalCenter: parent.horizontalCenter; width: 135; height: 120 }

                        // Domain step.
                        Column {
                            visible: LoginController.step === 0
                            width: form.width
                            spacing: 20
                            // Each step starts where the user types next (keyboard users included).
                            onVisibleChanged: if (visible) domainField.input.forceActiveFocus()
                            LoginField {
                                id: domainField
                                objectName: "domainField"
                                width: form.width
                                label: qsTr("Client Domain")
                                placeholder: "research.staff.zelvane"
                                text: LoginController.domain
                                input.onTextEdited: LoginController.domain = input.text
                                input.onAccepted: LoginController.next()
                                input.onActiveFocusChanged: if (!input.activeFocus && !arrow.pressed) LoginController.closeHistory()
                                trailing: ToolButton {
                                    id: arrow
                                    objectName: "historyArrow"
                                    anchors.fill: parent
                                    visible: LoginController.domainHistory.length > 0
                                    text: LoginController.historyOpen ? "▲" : "▼"
                                    Accessible.name: qsTr("Domain history")
                                    Accessible.onPressAction: clicked()
                                    // With the input focused: the focus goes first, the list 300 ms later.
                                    onClicked: {
                                        if (LoginController.historyOpen) {
                                            LoginController.closeHistory()
                                        } else if (domainField.input.activeFocus) {
                                            arrow.forceActiveFocus()
                                            openLater.restart()
                                        } else {
                                            LoginController.openHistory()
                                        }
                                    }
                                    Timer { id: openLater; interval: 300; onTriggered: LoginController.openHistory() }
                                    FocusRing { inset: 2; radius: 6 }
                                }
                            }
                            LoginButton {
                                objectName: "nextButton"
                                width: form.width
                                text: qsTr("Next")
                                busy: LoginController.loading
                                onClicked: LoginController.next()
                            }
                        }

                        // Credentials step.
                        Column {
                            visible: LoginController.step === 1
                            width: form.width
                            spacing: 16
                            onVisibleChanged: if (visible) usernameField.input.forceActiveFocus()
                            Rectangle {
                                width: form.width; height: 48; radius: 8
                                color: Theme.surface
                                border.color: Theme.inputBorder
                                ReadableText {
                                    objectName: "domainLine"
                                    anchors.left: parent.left; anchors.leftMargin: 12
                                    anchors.right: change.left; anchors.rightMargin: 8
                                    anchors.verticalCenter: parent.verticalCenter
                                    elide: Text.ElideRight
                                    textFormat: Text.PlainText
                                    text: qsTr("Client Domain") + ": " + LoginController.domain
                                    color: Theme.textPrimary
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 14
                                }
                                Button {
                                    id: change
                                    objectName: "changeButton"
                                    flat: true
                                    anchors.right: parent.right; anchors.rightMargin: 4
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: qsTr("Change")
                                    Accessible.name: text
                                    Accessible.onPressAction: clicked()
                                    onClicked: LoginController.changeDomain()
                                    FocusRing { inset: 2; radius: 6 }
                                }
                            }
                            LoginField {
                                id: usernameField
                                objectName: "usernameField"
                                width: form.width
                                label: qsTr("Username")
                                placeholder: qsTr("Please enter username")
                                text: LoginController.username
                                input.onTextEdited: LoginController.username = input.text
                                input.onAccepted: passwordField.input.forceActiveFocus()
                            }
                            LoginField {
                                id: passwordField
                                objectName: "passwordField"
                                width: form.width
                                label: qsTr("Password")
                                placeholder: qsTr("Please enter password")
                                text: LoginController.password
                                input.echoMode: LoginController.showPassword ? TextInput.Normal : TextInput.Password
                                input.passwordCharacter: "•"
                                secret: true
                                input.onTextEdited: LoginController.password = input.text
                                input.onAccepted: LoginController.login()
                                trailing: ToolButton {
                                    objectName: "eyeButton"
                                    anchors.fill: parent
                                    text: LoginController.showPassword ? "◎" : "◉"
                                    Accessible.name: LoginController.showPassword ? qsTr("Hide password") : qsTr("Show password")
                                    Accessible.onPressAction: clicked()
                                    onClicked: LoginController.toggleShowPassword()
                                    FocusRing { inset: 2; radius: 6 }
                                }
                            }
                            CheckBox {
                                objectName: "rememberBox"
                                text: qsTr("Remember username and password")
                                checked: LoginController.remember
                                onToggled: LoginController.remember = checked
                                Accessible.name: text
                                Accessible.onPressAction: toggle()
                                FocusRing { inset: -2; radius: 6 }
                            }
                            LoginButton {
                                objectName: "loginButton"
                                width: form.width
                                text: qsTr("Login")
                                busy: LoginController.loading
                                onClicked: LoginController.login()
                            }
                        }

                        Rectangle {
                            objectName: "errorBox"
                            visible: LoginController.errorText.length > 0
                            Accessible.role: Accessible.AlertMessage
                            Accessible.name: LoginController.errorText
                            width: form.width
                            height: errorText.implicitHeight + 24
                            radius: 8
                            color: Qt.rgba(0.94, 0.27, 0.27, 0.08)
                            border.color: Qt.rgba(0.94, 0.27, 0.27, 0.3)
                            LineIcon { id: errorIcon; name: "error"; color: Theme.error; size: 18; x: 12; anchors.verticalCenter: parent.verticalCenter }
                            Text {
                                id: errorText
                                objectName: "errorText"
                                Accessible.ignored: true
                                anchors.left: errorIcon.right; anchors.leftMargin: 8
                                anchors.right: parent.right; anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                                text: LoginController.errorText
                                color: Theme.error
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                            }
                        }
                    }
                }
            }

            // The domain history list floats over the form.
            MouseArea {
                anchors.fill: parent
                visible: LoginController.historyOpen
                onClicked: LoginController.closeHistory()
            }
            Rectangle {
                id: historyList
                objectName: "historyList"
                // Placed again at each opening: mapping does not follow the page's slide.
                readonly property rect place: LoginController.historyOpen
                    ? LoginController.historyPlacement(
                          domainField.input.mapToItem(content, 0, 0, domainField.input.width, domainField.input.height),
                          content.height, 0)
                    : Qt.rect(0, 0, 0, 0)
                visible: LoginController.historyOpen
                x: place.x; y: place.y; width: place.width; height: place.height
                radius: 8
                color: Theme.surface
                border.color: Theme.inputBorder
                Text {
                    anchors.centerIn: parent
                    visible: LoginController.domainHistory.length === 0
                    text: qsTr("No history available")
                    color: Theme.textSecondary
                }
                ListView {
                    anchors.fill: parent
                    clip: true
                    model: LoginController.domainHistory
                    delegate: Item {
                        id: historyRow
                        required property string modelData
                        width: ListView.view.width
                        height: 44
                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData
                        Accessible.onPressAction: LoginController.chooseHistoryDomain(modelData)
                        MouseArea { anchors.fill: parent; onClicked: LoginController.chooseHistoryDomain(historyRow.modelData) }
                        Text {
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: historyRow.modelData
                            color: Theme.textPrimary
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                        }
                        ToolButton {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: 36; height: 36
                            text: "✕"
                            Accessible.name: qsTr("Remove %1").arg(historyRow.modelData)
                            Accessible.onPressAction: clicked()
                            onClicked: LoginController.removeHistoryDomain(historyRow.modelData)
                            FocusRing { inset: 2; radius: 6 }
                        }
                    }
                }
            }
        }
    }

    // The opening: fade in, the form slides up, the page slides in; 300 ms each.
    ParallelAnimation {
        id: intro
        NumberAnimation { target: page; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad }
        NumberAnimation { target: form; property: "slide"; from: form.height * 0.1; to: 0; duration: 300; easing.type: Easing.OutCubic }
        NumberAnimation { target: page; property: "x"; from: content.width * 0.1; to: 0; duration: 300; easing.type: Easing.OutCubic }
    }
}
