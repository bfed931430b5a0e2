<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AboutPanel</name>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="46"/>
        <source>Application Name</source>
        <translation>应用名称</translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="56"/>
        <source>Version</source>
        <translation>版本号</translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="74"/>
        <source>Check Update</source>
        <translation>检查更新</translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="87"/>
        <source>Checking for updates</source>
        <translation>正在检查更新</translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="92"/>
        <source>Device ID</source>
        <translation>设备ID</translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="100"/>
        <source>Failed to get</source>
        <translation>获取失败</translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="101"/>
        <source>Getting...</source>
        <translation>获取中...</translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="112"/>
        <source>Agreements</source>
        <translation>协议条款</translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="115"/>
        <source>Terms of Service</source>
        <translation>服务条款</translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="116"/>
        <location filename="../qml/widgets/AboutPanel.qml" line="122"/>
        <source>Click to view</source>
        <translation>点击查看</translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="121"/>
        <source>Privacy Policy</source>
        <translation>隐私政策</translation>
    </message>
    <message>
        <location filename="../qml/widgets/AboutPanel.qml" line="127"/>
        <source>Official Website</source>
        <translation>官方网站</translation>
    </message>
</context>
<context>
    <name>LogCard</name>
    <message>
        <location filename="../qml/widgets/LogCard.qml" line="74"/>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
</context>
<context>
    <name>LoginScreen</name>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="7"/>
        <source>Login</source>
        <translation>登录</translation>
    </message>
</context>
<context>
    <name>LogsPanel</name>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="62"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="250"/>
        <source>Logs</source>
        <translation>日志</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="72"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="77"/>
        <source>Search logs...</source>
        <translation>搜索日志...</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="89"/>
        <source>Close Search</source>
        <translation>关闭搜索</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="89"/>
        <source>Search Logs</source>
        <translation>搜索日志</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="97"/>
        <source>Filter by Level</source>
        <translation>按级别筛选</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="105"/>
        <source>All Levels</source>
        <translation>所有级别</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="148"/>
        <source>More Actions</source>
        <translation>更多操作</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="156"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="352"/>
        <source>Clear Logs</source>
        <translation>清除日志</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="164"/>
        <source>Export Logs</source>
        <translation>导出日志</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="191"/>
        <source>Filter: </source>
        <translation>筛选: </translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="229"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="308"/>
        <source>Clear Filter</source>
        <translation>清除筛选</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="299"/>
        <source>No logs</source>
        <translation>没有日志</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="323"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="339"/>
        <source>Scroll to Latest Log</source>
        <translation>滚动到最新日志</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="356"/>
        <source>Are you sure you want to clear all logs?</source>
        <translation>确定要清除所有日志吗？</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="364"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="371"/>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>MainScreen</name>
    <message>
        <location filename="../qml/screens/MainScreen.qml" line="6"/>
        <source>Connection</source>
        <translation>连接</translation>
    </message>
</context>
<context>
    <name>NotificationLayer</name>
    <message>
        <location filename="../qml/widgets/NotificationLayer.qml" line="62"/>
        <source>Close notification</source>
        <translation>关闭通知</translation>
    </message>
</context>
<context>
    <name>ShieldLogo</name>
    <message>
        <location filename="../qml/widgets/ShieldLogo.qml" line="8"/>
        <source>Zelvane Logo</source>
        <translation>Zelvane 标志</translation>
    </message>
</context>
<context>
    <name>WindowFrame</name>
    <message>
        <location filename="../qml/widgets/WindowFrame.qml" line="29"/>
        <source>Zelvane Logo</source>
        <translation>Zelvane 标志</translation>
    </message>
    <message>
        <location filename="../qml/widgets/WindowFrame.qml" line="54"/>
        <source>Minimize</source>
        <translation>最小化</translation>
    </message>
    <message>
        <location filename="../qml/widgets/WindowFrame.qml" line="59"/>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
</TS>
