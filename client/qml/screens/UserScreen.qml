import QtQuick
import QtQuick.Layouts
import Zelvane

// The user page: the shield logo, the signed-in account and the logout with its confirmation.
Rectangle {
    objectName: "userScreen"
    color: Theme.pageBackground

    ColumnLayout {
        anchors { fill: parent; margins: 24 }
        spacing: 24
        ShieldLogo {
            objectName: "userShieldLogo"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
            Layout.preferredWidth: 90
            Layout.preferredHeight: 80
        }
        InfoCard {
            objectName: "accountCard"
            Layout.fillWidth: true
            title: qsTr("Account Information")
            UserInfoRow { glyph: "domain"; label: qsTr("Client Domain"); value: UserScreenModel.domain; valueName: "accountDomain" }
            UserInfoRow { glyph: "person"; label: qsTr("Username"); value: UserScreenModel.username; valueName: "accountUsername" }
            UserInfoRow {
                glyph: "device"
                label: qsTr("Device ID")
                value: UserScreenModel.deviceId
                valueName: "accountDeviceId"
                last: true
            }
        }
        UserButton {
            objectName: "logoutButton"
            Layout.fillWidth: true
            implicitHeight: 48
            text: qsTr("Logout")
            enabled: !UserScreenModel.loggingOut
            onClicked: logoutDialog.open()
        }
        Item { Layout.fillHeight: true }
    }

    UserLogoutDialog { id: logoutDialog }
}
