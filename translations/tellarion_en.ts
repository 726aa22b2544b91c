<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>ConnectionIndicator</name>
    <message>
        <source>正在连接</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>连接中断 </source>
        <translation>Disconnected </translation>
    </message>
    <message>
        <source>连接中断，正在重连</source>
        <translation>Disconnected, reconnecting</translation>
    </message>
    <message>
        <source>服务器：%1
状态：%2（自 %3）
最后联系：%4</source>
        <translation>Server: %1
State: %2 (since %3)
Last contact: %4</translation>
    </message>
    <message>
        <source>尚无</source>
        <translation>none yet</translation>
    </message>
</context>
<context>
    <name>DesktopAttention</name>
    <message>
        <source>有新的客户等待</source>
        <translation>A new customer is waiting</translation>
    </message>
</context>
<context>
    <name>MessageBoxes</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>PagePanel</name>
    <message>
        <source>浏览器模块无法载入，叫号页面无法打开。</source>
        <translation>The browser module could not be loaded; the calling page cannot open.</translation>
    </message>
</context>
<context>
    <name>TApplication</name>
    <message>
        <source>程序遇到未知异常！</source>
        <translation>The program met an unknown error!</translation>
    </message>
</context>
<context>
    <name>TDM</name>
    <message>
        <source>媒体服务器连接异常！</source>
        <translation>Could not reach the media server!</translation>
    </message>
</context>
<context>
    <name>TFormLog</name>
    <message>
        <source>日志查看</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>日志</source>
        <translation>Log</translation>
    </message>
</context>
<context>
    <name>TForm_Main</name>
    <message>
        <source>截屏</source>
        <translation>Capture</translation>
    </message>
    <message>
        <source>参数设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>切换员工</source>
        <translation>Switch staff</translation>
    </message>
    <message>
        <source>查看日志</source>
        <translation>View log</translation>
    </message>
    <message>
        <source>关于我们</source>
        <translation>About</translation>
    </message>
    <message>
        <source>工具栏</source>
        <translation>Toolbar</translation>
    </message>
    <message>
        <source>截取屏幕的一块，标注后传到窗口的显示屏</source>
        <translation>Cut a part of the screen, mark it up and send it to the counter&apos;s display</translation>
    </message>
    <message>
        <source>回到登录窗口，换一位员工登录</source>
        <translation>Back to the login window for another staff member</translation>
    </message>
    <message>
        <source>叫号页面</source>
        <translation>Calling page</translation>
    </message>
</context>
<context>
    <name>TForm_about</name>
    <message>
        <source>关于我们</source>
        <translation>About</translation>
    </message>
    <message>
        <source>我们所做的每一分努力，都是源于对互联网事业的热爱；我们的每一份坚持，都是为了作品价值得到最大的体现。</source>
        <translation>Every effort we make comes from our love of what the Internet can do; everything we keep at is so that our work shows its full worth.</translation>
    </message>
    <message>
        <source>版本：{version}</source>
        <translation>Version: {version}</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>TForm_config</name>
    <message>
        <source>参数设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>开机启动</source>
        <translation>Start at logon</translation>
    </message>
    <message>
        <source>自动登录</source>
        <translation>Auto login</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>登录桌面时自动启动本程序</source>
        <translation>Start this program when you log on to the desktop</translation>
    </message>
    <message>
        <source>启动时以上次的登录信息自动登录</source>
        <translation>Log in with the last login&apos;s details at start</translation>
    </message>
    <message>
        <source>保存设置并关闭</source>
        <translation>Save the settings and close</translation>
    </message>
</context>
<context>
    <name>TForm_login</name>
    <message>
        <source>登陆</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>{productName}--登录</source>
        <translation>{productName} - Login</translation>
    </message>
    <message>
        <source>服务器IP：</source>
        <translation>Server IP:</translation>
    </message>
    <message>
        <source>窗 口：</source>
        <translation>Counter:</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>自动登录</source>
        <translation>Auto login</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>用户名：</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>密  码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>非法IP</source>
        <translation>Invalid IP address</translation>
    </message>
    <message>
        <source>网络连接错误！</source>
        <translation>Network connection error!</translation>
    </message>
    <message>
        <source>用户名或密码错误！</source>
        <translation>Wrong user name or password!</translation>
    </message>
    <message>
        <source>用户名不能为空！</source>
        <translation>The user name must not be empty!</translation>
    </message>
    <message>
        <source>密码不能为空！</source>
        <translation>The password must not be empty!</translation>
    </message>
    <message>
        <source>请先设置ip连接服务器！</source>
        <translation>Please set the server IP and connect first!</translation>
    </message>
    <message>
        <source>请选择窗口！</source>
        <translation>Please choose a counter!</translation>
    </message>
    <message>
        <source>从服务器取得窗口列表</source>
        <translation>Fetch the list of counters from the server</translation>
    </message>
    <message>
        <source>下次启动时自动登录</source>
        <translation>Log in automatically at the next start</translation>
    </message>
    <message>
        <source>标志</source>
        <translation>Logo</translation>
    </message>
    <message>
        <source>保存的密码无法读取，请重新输入密码后登录。</source>
        <translation>The stored password cannot be read; please enter the password again and log in.</translation>
    </message>
</context>
<context>
    <name>TPageHost</name>
    <message>
        <source>页面进程多次异常退出，页面暂时无法显示。</source>
        <translation>The page process ended abnormally several times; the page cannot be shown for now.</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
</context>
<context>
    <name>TfrmCapture</name>
    <message>
        <source>画框</source>
        <translation>Box</translation>
    </message>
    <message>
        <source>画线</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>传屏</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>写字</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>截屏</source>
        <translation>Screen capture</translation>
    </message>
    <message>
        <source>截屏工具</source>
        <translation>Capture tools</translation>
    </message>
    <message>
        <source>在选区上画方框</source>
        <translation>Draw a box on the selection</translation>
    </message>
    <message>
        <source>在选区上画线</source>
        <translation>Draw a line on the selection</translation>
    </message>
    <message>
        <source>撤销上一次标注</source>
        <translation>Undo the last mark</translation>
    </message>
    <message>
        <source>把选区传到窗口的显示屏</source>
        <translation>Send the selection to the counter&apos;s display</translation>
    </message>
    <message>
        <source>关闭截屏，什么也不传</source>
        <translation>Close the capture without sending anything</translation>
    </message>
    <message>
        <source>在选区上写字</source>
        <translation>Write text on the selection</translation>
    </message>
    <message>
        <source>标注文字</source>
        <translation>Mark text</translation>
    </message>
</context>
<context>
    <name>tellarion</name>
    <message>
        <source>信息</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>程序已经运行！</source>
        <translation>The program is already running!</translation>
    </message>
</context>
</TS>
