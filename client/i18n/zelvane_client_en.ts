<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AboutPanel</name>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="46"/>
        <source>Application Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="56"/>
        <source>Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="74"/>
        <source>Check Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="87"/>
        <source>Checking for updates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="92"/>
        <source>Device ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="100"/>
        <source>Failed to get</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="101"/>
        <source>Getting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="112"/>
        <source>Agreements</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="115"/>
        <source>Terms of Service</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="116"/>
        <location filename="../qml/widgets/AboutPanel.qml" line="122"/>
        <source>Click to view</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="121"/>
        <source>Privacy Policy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="127"/>
        <source>Official Website</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LogCard</name>
    <message>
        <location filename="../qml/widgets/LogCard.qml" line="74"/>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LoginScreen</name>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="81"/>
        <location filename="../qml/screens/LoginScreen.qml" line="136"/>
        <source>Client Domain</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="93"/>
        <source>Domain history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="113"/>
        <source>Next</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="147"/>
        <source>Change</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="158"/>
        <source>Username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="159"/>
        <source>Please enter username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="168"/>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="169"/>
        <source>Please enter password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="180"/>
        <source>Hide password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="180"/>
        <source>Show password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="188"/>
        <source>Remember username and password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="198"/>
        <source>Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="257"/>
        <source>No history available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="287"/>
        <source>Remove %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LoginSidebar</name>
    <message>
        <location filename="../qml/widgets/LoginSidebar.qml" line="17"/>
        <source>Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LoginSidebar.qml" line="18"/>
        <source>Logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LoginSidebar.qml" line="19"/>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LogsPanel</name>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="62"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="250"/>
        <source>Logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="72"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="77"/>
        <source>Search logs...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="89"/>
        <source>Close Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="89"/>
        <source>Search Logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="97"/>
        <source>Filter by Level</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="105"/>
        <source>All Levels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="148"/>
        <source>More Actions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="156"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="354"/>
        <source>Clear Logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="164"/>
        <source>Export Logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="191"/>
        <source>Filter: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="229"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="308"/>
        <source>Clear Filter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="299"/>
        <source>No logs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="324"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="341"/>
        <source>Scroll to Latest Log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="358"/>
        <source>Are you sure you want to clear all logs?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="366"/>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="374"/>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NotificationLayer</name>
    <message>
        <location filename="../qml/widgets/NotificationLayer.qml" line="64"/>
        <source>Close notification</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RoutingModeSelector</name>
    <message>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="106"/>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="131"/>
        <source>Please enter network segments to route</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="114"/>
        <source>Separate multiple segments with commas, e.g.: 192.168.0.0/16,10.0.0.0/8</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="128"/>
        <source>Enter network segments...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="157"/>
        <source>Please ensure correct CIDR format: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="158"/>
        <source>Please ensure correct CIDR format</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ServerChooser</name>
    <message>
        <location filename="../qml/widgets/ServerChooser.qml" line="44"/>
        <source>Select Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/ServerChooser.qml" line="55"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ServerSelector</name>
    <message>
        <location filename="../qml/widgets/ServerSelector.qml" line="22"/>
        <source>Server</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsScreen</name>
    <message>
        <location filename="../qml/screens/SettingsScreen.qml" line="83"/>
        <source>App Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/SettingsScreen.qml" line="94"/>
        <source>Language Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/SettingsScreen.qml" line="106"/>
        <source>Auto Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/SettingsScreen.qml" line="115"/>
        <source>Connection notifications</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/SettingsScreen.qml" line="125"/>
        <source>Routing Settings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ShieldLogo</name>
    <message>
        <location filename="../qml/widgets/ShieldLogo.qml" line="8"/>
        <source>Zelvane Logo</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StatisticsScreen</name>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="16"/>
        <source>Statistics</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="24"/>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="29"/>
        <source>Interface</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="30"/>
        <source>Upload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="31"/>
        <source>Download</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="32"/>
        <source>Local IP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="33"/>
        <source>Cloud IP</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UserInfoRow</name>
    <message>
        <location filename="../qml/widgets/UserInfoRow.qml" line="27"/>
        <source>%1: </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UserLogoutDialog</name>
    <message>
        <location filename="../qml/widgets/UserLogoutDialog.qml" line="44"/>
        <source>Confirm Logout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/UserLogoutDialog.qml" line="80"/>
        <source>Currently connected to: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/UserLogoutDialog.qml" line="94"/>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UserScreen</name>
    <message>
        <location filename="../qml/screens/UserScreen.qml" line="23"/>
        <source>Account Information</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/UserScreen.qml" line="24"/>
        <source>Client Domain</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/UserScreen.qml" line="25"/>
        <source>Username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/UserScreen.qml" line="28"/>
        <source>Device ID</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/screens/UserScreen.qml" line="38"/>
        <source>Logout</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WindowFrame</name>
    <message>
        <location filename="../qml/widgets/WindowFrame.qml" line="29"/>
        <source>Zelvane Logo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/WindowFrame.qml" line="54"/>
        <source>Minimize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/WindowFrame.qml" line="59"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
