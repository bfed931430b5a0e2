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
        <location filename="../qml/screens/LoginScreen.qml" line="81"/>
        <location filename="../qml/screens/LoginScreen.qml" line="136"/>
        <source>Client Domain</source>
        <translation>客户域</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="93"/>
        <source>Domain history</source>
        <translation>域名历史</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="113"/>
        <source>Next</source>
        <translation>下一步</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="147"/>
        <source>Change</source>
        <translation>更改</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="158"/>
        <source>Username</source>
        <translation>用户名</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="159"/>
        <source>Please enter username</source>
        <translation>请输入用户名</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="168"/>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="169"/>
        <source>Please enter password</source>
        <translation>请输入密码</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="180"/>
        <source>Hide password</source>
        <translation>隐藏密码</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="180"/>
        <source>Show password</source>
        <translation>显示密码</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="188"/>
        <source>Remember username and password</source>
        <translation>记住用户名和密码</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="198"/>
        <source>Login</source>
        <translation>登录</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="257"/>
        <source>No history available</source>
        <translation>暂无历史记录</translation>
    </message>
    <message>
        <location filename="../qml/screens/LoginScreen.qml" line="287"/>
        <source>Remove %1</source>
        <translation>删除 %1</translation>
    </message>
</context>
<context>
    <name>LoginSidebar</name>
    <message>
        <location filename="../qml/widgets/LoginSidebar.qml" line="17"/>
        <source>Login</source>
        <translation>登录</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LoginSidebar.qml" line="18"/>
        <source>Logs</source>
        <translation>日志</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LoginSidebar.qml" line="19"/>
        <source>About</source>
        <translation>关于</translation>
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
        <location filename="../qml/widgets/LogsPanel.qml" line="354"/>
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
        <location filename="../qml/widgets/LogsPanel.qml" line="324"/>
        <location filename="../qml/widgets/LogsPanel.qml" line="341"/>
        <source>Scroll to Latest Log</source>
        <translation>滚动到最新日志</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="358"/>
        <source>Are you sure you want to clear all logs?</source>
        <translation>确定要清除所有日志吗？</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="366"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../qml/widgets/LogsPanel.qml" line="374"/>
        <source>Confirm</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>NotificationLayer</name>
    <message>
        <location filename="../qml/widgets/NotificationLayer.qml" line="64"/>
        <source>Close notification</source>
        <translation>关闭通知</translation>
    </message>
</context>
<context>
    <name>RoutingModeSelector</name>
    <message>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="106"/>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="131"/>
        <source>Please enter network segments to route</source>
        <translation>请输入需要路由的网段</translation>
    </message>
    <message>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="114"/>
        <source>Separate multiple segments with commas, e.g.: 192.168.0.0/16,10.0.0.0/8</source>
        <translation>多个网段用逗号分隔，例如: 192.168.0.0/16,10.0.0.0/8</translation>
    </message>
    <message>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="128"/>
        <source>Enter network segments...</source>
        <translation>输入网段...</translation>
    </message>
    <message>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="157"/>
        <source>Please ensure correct CIDR format: %1</source>
        <translation>请确保输入正确的CIDR格式: %1</translation>
    </message>
    <message>
        <location filename="../qml/widgets/RoutingModeSelector.qml" line="158"/>
        <source>Please ensure correct CIDR format</source>
        <translation>请确保输入正确的CIDR格式</translation>
    </message>
</context>
<context>
    <name>ServerChooser</name>
    <message>
        <location filename="../qml/widgets/ServerChooser.qml" line="44"/>
        <source>Select Server</source>
        <translation>选择服务器</translation>
    </message>
    <message>
        <location filename="../qml/widgets/ServerChooser.qml" line="55"/>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>ServerSelector</name>
    <message>
        <location filename="../qml/widgets/ServerSelector.qml" line="22"/>
        <source>Server</source>
        <translation>服务器</translation>
    </message>
</context>
<context>
    <name>SettingsScreen</name>
    <message>
        <location filename="../qml/screens/SettingsScreen.qml" line="83"/>
        <source>App Settings</source>
        <translation>应用设置</translation>
    </message>
    <message>
        <location filename="../qml/screens/SettingsScreen.qml" line="94"/>
        <source>Language Settings</source>
        <translation>语言设置</translation>
    </message>
    <message>
        <location filename="../qml/screens/SettingsScreen.qml" line="106"/>
        <source>Auto Start</source>
        <translation>开机自启动</translation>
    </message>
    <message>
        <location filename="../qml/screens/SettingsScreen.qml" line="115"/>
        <source>Connection notifications</source>
        <translation>连接通知</translation>
    </message>
    <message>
        <location filename="../qml/screens/SettingsScreen.qml" line="125"/>
        <source>Routing Settings</source>
        <translation>路由设置</translation>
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
    <name>StatisticsScreen</name>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="16"/>
        <source>Statistics</source>
        <translation>统计信息</translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="24"/>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="29"/>
        <source>Interface</source>
        <translation>接口</translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="30"/>
        <source>Upload</source>
        <translation>上行</translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="31"/>
        <source>Download</source>
        <translation>下行</translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="32"/>
        <source>Local IP</source>
        <translation>本地IP</translation>
    </message>
    <message>
        <location filename="../qml/screens/StatisticsScreen.qml" line="33"/>
        <source>Cloud IP</source>
        <translation>云IP</translation>
    </message>
</context>
<context>
    <name>UserInfoRow</name>
    <message>
        <location filename="../qml/widgets/UserInfoRow.qml" line="27"/>
        <source>%1: </source>
        <translation>%1: </translation>
    </message>
</context>
<context>
    <name>UserLogoutDialog</name>
    <message>
        <location filename="../qml/widgets/UserLogoutDialog.qml" line="44"/>
        <source>Confirm Logout</source>
        <translation>确认注销</translation>
    </message>
    <message>
        <location filename="../qml/widgets/UserLogoutDialog.qml" line="80"/>
        <source>Currently connected to: %1</source>
        <translation>当前连接到: %1</translation>
    </message>
    <message>
        <location filename="../qml/widgets/UserLogoutDialog.qml" line="94"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>UserScreen</name>
    <message>
        <location filename="../qml/screens/UserScreen.qml" line="23"/>
        <source>Account Information</source>
        <translation>账户信息</translation>
    </message>
    <message>
        <location filename="../qml/screens/UserScreen.qml" line="24"/>
        <source>Client Domain</source>
        <translation>客户域</translation>
    </message>
    <message>
        <location filename="../qml/screens/UserScreen.qml" line="25"/>
        <source>Username</source>
        <translation>用户名</translation>
    </message>
    <message>
        <location filename="../qml/screens/UserScreen.qml" line="28"/>
        <source>Device ID</source>
        <translation>设备ID</translation>
    </message>
    <message>
        <location filename="../qml/screens/UserScreen.qml" line="38"/>
        <source>Logout</source>
        <translation>登出</translation>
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
