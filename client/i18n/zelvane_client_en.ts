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
        <location filename="../qml/screens/LoginScreen.qml" line="7"/>
        <source>Login</source>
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
        <location filename="../qml/widgets/LogsPanel.qml" line="352"/>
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
        <location filename="../qml/widgets/LogsPanel.qml" line="323"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="339"/>
        <source>Scroll to Latest Log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="356"/>
        <source>Are you sure you want to clear all logs?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="364"/>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="371"/>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainScreen</name>
    <message>
        <location filename="../qml/screens/MainScreen.qml" line="6"/>
        <source>Connection</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NotificationLayer</name>
    <message>
        <location filename="../qml/widgets/NotificationLayer.qml" line="62"/>
        <source>Close notification</source>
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
