<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>tavolin</name>
    <message id="title">
        <source>Tavolin</source>
        <translation>Tavolin 分区工具</translation>
    </message>
    <message id="notice">
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message id="prompt">
        <source>prompt</source>
        <translation>提示</translation>
    </message>
    <message id="programRunning">
        <source>Program is running.</source>
        <translation>程序已在运行。</translation>
    </message>
    <message id="noticeForceExit">
        <source>Task is running. Do you want to cancel it?</source>
        <translation>任务正在运行。要取消它吗？</translation>
    </message>
    <message id="home_url">
        <source>https://tavolin.org/</source>
        <translation>https://tavolin.org/zh/</translation>
    </message>
    <message id="help_url">
        <source>https://tavolin.org/help/</source>
        <translation>https://tavolin.org/zh/help/</translation>
    </message>
    <message id="menuHome">
        <source>Home</source>
        <translation>主页</translation>
    </message>
    <message id="menuHelp">
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message id="menuAbout">
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message id="menuLanguage">
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message id="menuEnglish">
        <source>English</source>
        <translation>英文</translation>
    </message>
    <message id="menuChinese">
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message id="menuExit">
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message id="menuButton">
        <source>Menu</source>
        <translation>菜单</translation>
    </message>
    <message id="minimizeButton">
        <source>Minimize</source>
        <translation>最小化</translation>
    </message>
    <message id="closeButton">
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message id="logoButton">
        <source>Tavolin home page</source>
        <translation>Tavolin 主页</translation>
    </message>
    <message id="tabCopy">
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message id="tabBackup">
        <source>Backup</source>
        <translation>备份</translation>
    </message>
    <message id="tabRestore">
        <source>Restore</source>
        <translation>还原</translation>
    </message>
    <message id="makeBootDisk">
        <source>Make Boot Disk</source>
        <translation>制作启动盘</translation>
    </message>
    <message id="ok">
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message id="missionCompleted">
        <source>Mission completed!</source>
        <translation>任务完成！</translation>
    </message>
    <message id="thankUse">
        <source>Thank you for your use!</source>
        <translation>感谢您的使用！</translation>
    </message>
    <message id="taskFailed">
        <source>Task failed to run!!!</source>
        <translation>任务运行失败！！！</translation>
    </message>
    <message id="sorryTry">
        <source>Sorry, please try again!</source>
        <translation>抱歉，请重试！</translation>
    </message>
    <message id="aboutTitle">
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message id="aboutVersion">
        <source>Tavolin %1</source>
        <translation>Tavolin %1</translation>
    </message>
    <message id="aboutText">
        <source>Copies, backs up and restores NTFS partitions, and makes a copied Windows start from its new disk.</source>
        <translation>复制、备份和还原 NTFS 分区，并让复制后的 Windows 从新磁盘启动。</translation>
    </message>
    <message id="aboutHome">
        <source>Home page</source>
        <translation>主页</translation>
    </message>
    <message id="aboutLegal">
        <source>This program comes with no warranty. Keep a backup of what matters before you change a disk.</source>
        <translation>本程序不提供任何担保。更改磁盘之前，请先备份重要数据。</translation>
    </message>
    <message id="needRoot">
        <source>Tavolin reads and writes whole disks, which needs administrator rights. Start it again as administrator?</source>
        <translation>Tavolin 需要读写整个磁盘，这需要管理员权限。要以管理员身份重新启动吗？</translation>
    </message>
    <message id="noRootLimits">
        <source>Without administrator rights Tavolin cannot read the disks: the lists stay empty and no task can start.</source>
        <translation>没有管理员权限，Tavolin 无法读取磁盘：列表为空，任何任务都无法开始。</translation>
    </message>
    <message id="elevateFailed">
        <source>Tavolin could not be started as administrator: %1</source>
        <translation>无法以管理员身份启动 Tavolin：%1</translation>
    </message>
    <message id="labelSource">
        <source>Source volume:</source>
        <translation>源分区：</translation>
    </message>
    <message id="labelDestination">
        <source>Destination volume:</source>
        <translation>目标分区：</translation>
    </message>
    <message id="copySystem">
        <source>Copy system</source>
        <translation>复制系统</translation>
    </message>
    <message id="start">
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message id="labelTotalSize">
        <source>total:</source>
        <translation>总大小：</translation>
    </message>
    <message id="labelElapsed">
        <source>elapsed:</source>
        <translation>已用时间：</translation>
    </message>
    <message id="labelCopied">
        <source>copied:</source>
        <translation>已复制：</translation>
    </message>
    <message id="labelBackedUp">
        <source>backed up:</source>
        <translation>已备份：</translation>
    </message>
    <message id="labelRestored">
        <source>restored:</source>
        <translation>已还原：</translation>
    </message>
    <message id="labelRemaining">
        <source>remaining:</source>
        <translation>剩余时间：</translation>
    </message>
    <message id="zeroSeconds">
        <source>0 Sec</source>
        <translation>0 秒</translation>
    </message>
    <message id="labelBackupVolume">
        <source>Select a volume to back up:</source>
        <translation>选择要备份的分区：</translation>
    </message>
    <message id="labelBackupPath">
        <source>Select a path to save the backup file:</source>
        <translation>选择备份文件的保存路径：</translation>
    </message>
    <message id="choose">
        <source>Choose</source>
        <translation>浏览</translation>
    </message>
    <message id="labelRestoreFile">
        <source>Select a backup file to restore:</source>
        <translation>选择要还原的备份文件：</translation>
    </message>
    <message id="labelRestoreDestination">
        <source>Select the restoration destination:</source>
        <translation>选择还原目标：</translation>
    </message>
    <message id="labelVolumes">
        <source>Volumes of this computer:</source>
        <translation>本机的分区：</translation>
    </message>
    <message id="colHdNo">
        <source>HD No</source>
        <translation>磁盘</translation>
    </message>
    <message id="colDriveLetter">
        <source>Drive Letter</source>
        <translation>盘符</translation>
    </message>
    <message id="colTotalSize">
        <source>Total Size</source>
        <translation>总大小</translation>
    </message>
    <message id="colFreeSize">
        <source>Free Size</source>
        <translation>可用空间</translation>
    </message>
    <message id="colFileSystem">
        <source>File System</source>
        <translation>文件系统</translation>
    </message>
    <message id="diskNumber">
        <source>HD %1</source>
        <translation>磁盘 %1</translation>
    </message>
    <message id="dynamic">
        <source>Dynamic</source>
        <translation>动态</translation>
    </message>
    <message id="systemVolume">
        <source>this system's volume</source>
        <translation>当前系统分区</translation>
    </message>
    <message id="volumeList">
        <source>Volumes</source>
        <translation>分区列表</translation>
    </message>
    <message id="progressBar">
        <source>Progress</source>
        <translation>进度</translation>
    </message>
    <message id="waitingchkdsk">
        <source>Checking disk, please wait...</source>
        <translation>正在检查磁盘，请稍候...</translation>
    </message>
    <message id="waitingCopyBCD">
        <source>Copying BCD, please wait...</source>
        <translation>正在复制 BCD，请稍候...</translation>
    </message>
    <message id="makePETitle">
        <source>Make Boot Disk</source>
        <translation>制作启动盘</translation>
    </message>
    <message id="makePEIntro">
        <source>Building a rescue disc image that starts Tavolin.</source>
        <translation>正在生成可启动 Tavolin 的急救光盘映像。</translation>
    </message>
    <message id="noAIK">
        <source>AIK or ADK isn't installed</source>
        <translation>未安装 AIK 或 ADK</translation>
    </message>
    <message id="dirError">
        <source>Path Error</source>
        <translation>路径错误</translation>
    </message>
    <message id="aikCmdError">
        <source>Command Error</source>
        <translation>命令错误</translation>
    </message>
    <message id="unknowErroe">
        <source>Unknown Error</source>
        <translation>未知错误</translation>
    </message>
    <message id="starting">
        <source>Starting...</source>
        <translation>正在启动...</translation>
    </message>
</context>
</TS>
