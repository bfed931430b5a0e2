<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AboutScreen</name>
    <message>
        <location filename="../qml/screens/AboutScreen.qml" line="6"/>
        <source>About</source>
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
    <name>LogsScreen</name>
    <message>
        <location filename="../qml/screens/LogsScreen.qml" line="6"/>
        <source>Logs</source>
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
        <location filename="../qml/widgets/ShieldLogo.qml" line="7"/>
        <source>Zelvane Logo</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WindowFrame</name>
    <message>
        <location filename="../qml/widgets/WindowFrame.qml" line="31"/>
        <source>Zelvane Logo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/WindowFrame.qml" line="56"/>
        <source>Minimize</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../qml/widgets/WindowFrame.qml" line="61"/>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
