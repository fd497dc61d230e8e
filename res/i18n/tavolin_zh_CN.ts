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
    <message id="needRootNoPkexec">
        <source>Tavolin reads and writes whole disks, which needs administrator rights, and pkexec, which would start it again as administrator, is not installed. Start it as root instead, for example from a terminal: sudo %1</source>
        <translation>Tavolin 需要读写整个磁盘，这需要管理员权限；本机没有安装 pkexec，无法以管理员身份重新启动它。请以 root 身份启动，例如在终端中运行：sudo %1</translation>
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
        <source>The tools to build the boot media are not installed.</source>
        <translation>未安装制作启动盘所需的工具。</translation>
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
    <message id="copyThreadIsRunning">
        <source>The current task is running.</source>
        <translation>当前任务正在运行。</translation>
    </message>
    <message id="backupThreadIsRunning">
        <source>The current task is running.</source>
        <translation>当前任务正在运行。</translation>
    </message>
    <message id="restoreThreadIsRunning">
        <source>The current task is running.</source>
        <translation>当前任务正在运行。</translation>
    </message>
    <message id="choosesource">
        <source>Please select a source volume.</source>
        <translation>请选择源分区。</translation>
    </message>
    <message id="choosedestance">
        <source>Please select a destination volume.</source>
        <translation>请选择目标分区。</translation>
    </message>
    <message id="destEqualSour">
        <source>The destination volume must be different from the source volume. </source>
        <translation>目标分区必须与源分区不同。</translation>
    </message>
    <message id="partitionInfoHaveChanged">
        <source>The partition information has been changed. Please choose again!</source>
        <translation>分区信息已改变，请重新选择！</translation>
    </message>
    <message id="getpartitionerror">
        <source>Unknown Error. Please restart Tavolin.</source>
        <translation>未知错误，请重新启动 Tavolin。</translation>
    </message>
    <message id="cannotAsSystem">
        <source>The destination partition will not be booted. Are you sure to continue?</source>
        <translation>目标分区将无法启动。确定要继续吗？</translation>
    </message>
    <message id="copySysCanNotCurSysDisk">
        <source>Notice: The destination partition cannot be on the same disk as the current operating system.</source>
        <translation>注意：目标分区不能与当前操作系统位于同一磁盘。</translation>
    </message>
    <message id="win7x86CanNotGPT">
        <source>32-bit Windows 7 does not support GPT disk.</source>
        <translation>32 位 Windows 7 不支持 GPT 磁盘。</translation>
    </message>
    <message id="GPTsplitFAT">
        <source>We need to allocate a new FAT partition from the current partition. Are you sure to continue?</source>
        <translation>需要从当前分区中分出一个新的 FAT 分区。确定要继续吗？</translation>
    </message>
    <message id="confirmcopy">
        <source>Are you sure to copy data from %1 partition to %2 partition?</source>
        <translation>确定要把 %1 分区的数据复制到 %2 分区吗？</translation>
    </message>
    <message id="noticeFormatDisk">
        <source>Notice! This operation will format %1 partition.</source>
        <translation>注意！此操作将格式化 %1 分区。</translation>
    </message>
    <message id="ManualFormatDisk">
        <source>Please format this partition.</source>
        <translation>请格式化此分区。</translation>
    </message>
    <message id="confirmStopOperate">
        <source>Stop the operation?</source>
        <translation>要停止操作吗？</translation>
    </message>
    <message id="copyPartitionSuccess">
        <source>The partition is copied successfully.</source>
        <translation>分区复制成功。</translation>
    </message>
    <message id="copySystemSuccess">
        <source>The copy is completed.</source>
        <translation>复制完成。</translation>
    </message>
    <message id="copybcderror">
        <source>Fail to copy BCD. error code：%1</source>
        <translation>复制 BCD 失败。错误代码：%1</translation>
    </message>
    <message id="setBackupPath">
        <source>Please select a path to save the backup file.</source>
        <translation>请选择备份文件的保存路径。</translation>
    </message>
    <message id="confirmBackup">
        <source>Are you sure to backup %1 partition as file %2?</source>
        <translation>确定要把 %1 分区备份为文件 %2 吗？</translation>
    </message>
    <message id="confirmBackupNull">
        <source>Are you sure to backup null(size : %1 MB) partition as file %2?</source>
        <translation>确定要把无盘符分区（大小：%1 MB）备份为文件 %2 吗？</translation>
    </message>
    <message id="backupfinish">
        <source>The backup is completed.</source>
        <translation>备份完成。</translation>
    </message>
    <message id="selectBackupPath">
        <source>Incorrect file path.</source>
        <translation>文件路径不正确。</translation>
    </message>
    <message id="backupFileError">
        <source>Error: The backup file can't be read.</source>
        <translation>错误：无法读取备份文件。</translation>
    </message>
    <message id="backupFileInSelectPath">
        <source>Notice: The destination partition cannot be the partition where the backup file is saved.</source>
        <translation>注意：目标分区不能是保存备份文件的分区。</translation>
    </message>
    <message id="diskSpaceNotEnough">
        <source>Disk space is not enough.</source>
        <translation>磁盘空间不足。</translation>
    </message>
    <message id="confirmRestorePartition">
        <source>Are you sure to restore the file to %1?</source>
        <translation>确定要把文件还原到 %1 吗？</translation>
    </message>
    <message id="runTaskError">
        <source>Error in starting task. Error code:%1</source>
        <translation>启动任务出错。错误代码：%1</translation>
    </message>
    <message id="restoreSuccess">
        <source>The partition is restored successfully.</source>
        <translation>分区还原成功。</translation>
    </message>
    <message id="RestorePartitionSuccess">
        <source>The restoration is completed.</source>
        <translation>还原完成。</translation>
    </message>
    <message id="networkShare">
        <source>Network share…</source>
        <translation>网络共享…</translation>
    </message>
    <message id="shareTitle">
        <source>Network share</source>
        <translation>网络共享</translation>
    </message>
    <message id="shareAddress">
        <source>Address:</source>
        <translation>地址：</translation>
    </message>
    <message id="shareExplain">
        <source>Images can be kept on a network share: an SMB share (//server/share) or an NFS export (server:/path). A user and password are for SMB only; leave them empty for a guest.</source>
        <translation>备份文件可以放在网络共享上：SMB 共享（//服务器/共享）或 NFS 导出（服务器:/路径）。用户和密码仅用于 SMB；访客请留空。</translation>
    </message>
    <message id="shareUser">
        <source>User (empty for a guest):</source>
        <translation>用户（访客留空）：</translation>
    </message>
    <message id="sharePassword">
        <source>Password:</source>
        <translation>密码：</translation>
    </message>
    <message id="shareFailed">
        <source>The network share could not be mounted: %1</source>
        <translation>无法挂载网络共享：%1</translation>
    </message>
    <message id="saveImageTitle">
        <source>Save the backup as</source>
        <translation>备份保存为</translation>
    </message>
    <message id="openImageTitle">
        <source>Open a backup file</source>
        <translation>打开备份文件</translation>
    </message>
    <message id="imageFilter">
        <source>Tavolin backups (*.tvb)</source>
        <translation>Tavolin 备份文件 (*.tvb)</translation>
    </message>
    <message id="sourceHibernated">
        <source>The source holds a Windows that is hibernated (Fast Startup). Copied now, it would resume from a hibernation file written for this disk and could lose data.
To end it, start Windows and choose Restart, or shut it down with &quot;shutdown /s /t 0&quot;, or turn Fast Startup off.
OK copies it as it is; Cancel leaves it.</source>
        <translation>源分区上的 Windows 处于休眠状态（快速启动）。现在复制，它会从为这块磁盘写下的休眠文件恢复，可能丢失数据。
要结束休眠：启动 Windows 并选择“重启”，或用 &quot;shutdown /s /t 0&quot; 关机，或关闭快速启动。
“确定”按原样复制；“取消”不做任何事。</translation>
    </message>
    <message id="fsHibernated">
        <source>%1 (hibernated)</source>
        <translation>%1（休眠）</translation>
    </message>
    <message id="destIsRunningSystem">
        <source>%1 holds the running system: it is never a destination.</source>
        <translation>%1 上是正在运行的系统：它不能作为目标。</translation>
    </message>
    <message id="taskRefused">
        <source>The task did not start: %1</source>
        <translation>任务没有开始：%1</translation>
    </message>
    <message id="failureReason">
        <source>Reason: %1</source>
        <translation>原因：%1</translation>
    </message>
    <message id="confirmReplaceImage">
        <source>The file %1 exists. Replace it with the new backup?</source>
        <translation>文件 %1 已存在。要用新的备份替换它吗？</translation>
    </message>
    <message id="stoppedByUser">
        <source>You stopped the task before it ended.</source>
        <translation>任务在完成前被您停止了。</translation>
    </message>
    <message id="winpeExist">
        <source>WinPE is existed currently, path  %1 , click OK to open the dirctory</source>
        <translation>启动盘映像已存在，路径 %1，点击确定打开其所在目录</translation>
    </message>
    <message id="installPackages">
        <source>Install these packages: %1</source>
        <translation>请安装这些软件包：%1</translation>
    </message>
    <message id="bitlockerTitle">
        <source>BitLocker volume</source>
        <translation>BitLocker 卷</translation>
    </message>
    <message id="bitlockerAsk">
        <source>%1 is encrypted with BitLocker. Unlock it with one of its keys to copy or back up its files. The copy or image will NOT be encrypted.</source>
        <translation>%1 已用 BitLocker 加密。请用它的一种密钥解锁，以复制或备份其中的文件。副本或映像将不会加密。</translation>
    </message>
    <message id="bitlockerPassword">
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message id="bitlockerRecoveryPassword">
        <source>Recovery password (48 digits)</source>
        <translation>恢复密码（48 位数字）</translation>
    </message>
    <message id="bitlockerKeyFile">
        <source>Startup or recovery key file (.BEK)</source>
        <translation>启动或恢复密钥文件（.BEK）</translation>
    </message>
    <message id="bitlockerChooseKeyFile">
        <source>Choose...</source>
        <translation>选择...</translation>
    </message>
    <message id="bitlockerUnlock">
        <source>Unlock</source>
        <translation>解锁</translation>
    </message>
    <message id="bitlockerDecline">
        <source>Do not unlock</source>
        <translation>不解锁</translation>
    </message>
    <message id="bitlockerWrongPassword">
        <source>The password did not unlock this volume. Try again.</source>
        <translation>此密码未能解锁该卷。请重试。</translation>
    </message>
    <message id="bitlockerWrongRecovery">
        <source>The recovery password did not unlock this volume. Try again.</source>
        <translation>此恢复密码未能解锁该卷。请重试。</translation>
    </message>
    <message id="bitlockerWrongKeyFile">
        <source>The key file did not unlock this volume. Try again.</source>
        <translation>此密钥文件未能解锁该卷。请重试。</translation>
    </message>
    <message id="bitlockerOfferRaw">
        <source>%1 stays locked. Copy or back up every sector of it as it is instead? The result stays encrypted and opens with the same keys; a copy needs a destination at least as large.</source>
        <translation>%1 保持锁定。改为按原样复制或备份它的每个扇区吗？结果仍然加密，可用相同的密钥解锁；复制需要至少同样大的目标分区。</translation>
    </message>
    <message id="bitlockerNotEncrypted">
        <source>The copy or image will NOT be encrypted: its files can be read without a key.</source>
        <translation>副本或映像将不会加密：无需密钥即可读取其中的文件。</translation>
    </message>
    <message id="bitlockerRawNote">
        <source>Every sector is copied as it is: the result stays encrypted with BitLocker.</source>
        <translation>将按原样复制每个扇区：结果仍由 BitLocker 加密。</translation>
    </message>
    <message id="bitlockerLocked">
        <source>BitLocker (locked)</source>
        <translation>BitLocker（已锁定）</translation>
    </message>
    <message id="bitlockerUnlocked">
        <source>BitLocker (unlocked)</source>
        <translation>BitLocker（未锁定）</translation>
    </message>
    <message id="browse">
        <source>Browse</source>
        <translation>查看文件</translation>
    </message>
    <message id="browseTip">
        <source>Show the files kept in the backup file, read-only</source>
        <translation>以只读方式显示备份文件中的文件</translation>
    </message>
    <message id="browseFailed">
        <source>The backup file cannot be shown: %1</source>
        <translation>无法显示备份文件：%1</translation>
    </message>
    <message id="copyModeVolume">
        <source>Volume</source>
        <translation>分区</translation>
    </message>
    <message id="copyModeDisk">
        <source>Whole disk</source>
        <translation>整个磁盘</translation>
    </message>
    <message id="diskPlanPicture">
        <source>The disks and the plan</source>
        <translation>磁盘及复制计划</translation>
    </message>
    <message id="labelSourceDisk">
        <source>Source disk:</source>
        <translation>源磁盘：</translation>
    </message>
    <message id="labelDestinationDisk">
        <source>Destination disk:</source>
        <translation>目标磁盘：</translation>
    </message>
    <message id="chooseSourceDisk">
        <source>Please select a source disk.</source>
        <translation>请选择源磁盘。</translation>
    </message>
    <message id="chooseDestinationDisk">
        <source>Please select a destination disk.</source>
        <translation>请选择目标磁盘。</translation>
    </message>
    <message id="planChooseDisks">
        <source>Choose a source disk and a destination disk to see how the copy will lay them out.</source>
        <translation>请选择源磁盘和目标磁盘，以查看复制后的分区布局。</translation>
    </message>
    <message id="planWorking">
        <source>Working out the plan…</source>
        <translation>正在计算复制计划…</translation>
    </message>
    <message id="planSourceDisk">
        <source>Source: %1 (%2)</source>
        <translation>源磁盘：%1（%2）</translation>
    </message>
    <message id="planDestinationDisk">
        <source>Destination after the copy: %1</source>
        <translation>复制后的目标磁盘：%1</translation>
    </message>
    <message id="planRefused">
        <source>This copy cannot be made: %1</source>
        <translation>无法进行此复制：%1</translation>
    </message>
    <message id="planLeftOut">
        <source>left out</source>
        <translation>不复制</translation>
    </message>
    <message id="confirmDiskCopy">
        <source>Are you sure to copy the whole disk %1 onto the disk %2?</source>
        <translation>确定要把整个磁盘 %1 复制到磁盘 %2 吗？</translation>
    </message>
    <message id="diskCopyPart">
        <source>Partition %1 (%2 of %3): %4% · all: %5%</source>
        <translation>分区 %1（第 %2 个，共 %3 个）：%4% · 总计：%5%</translation>
    </message>
    <message id="diskCopySuccess">
        <source>The disk is copied successfully.</source>
        <translation>磁盘复制成功。</translation>
    </message>
    <message id="planChooseDiskToBackUp">
        <source>Choose a disk to see its partitions.</source>
        <translation>请选择磁盘，以查看其分区。</translation>
    </message>
    <message id="planChooseDiskImage">
        <source>Choose a destination disk to see how the restore will lay out the disk kept in the backup file.</source>
        <translation>请选择目标磁盘，以查看还原后的分区布局。</translation>
    </message>
    <message id="planReadingDisk">
        <source>Reading the disk…</source>
        <translation>正在读取磁盘…</translation>
    </message>
    <message id="planImageDisk">
        <source>In the backup file: %1 (%2)</source>
        <translation>备份文件中的磁盘：%1（%2）</translation>
    </message>
    <message id="planRestoredDisk">
        <source>Destination after the restore: %1</source>
        <translation>还原后的目标磁盘：%1</translation>
    </message>
    <message id="planBackupRefused">
        <source>This backup cannot be made: %1</source>
        <translation>无法进行此备份：%1</translation>
    </message>
    <message id="planRestoreRefused">
        <source>This restore cannot be made: %1</source>
        <translation>无法进行此还原：%1</translation>
    </message>
    <message id="diskPicture">
        <source>The disk and its partitions</source>
        <translation>磁盘及其分区</translation>
    </message>
    <message id="labelBackupDisk">
        <source>Disk to back up:</source>
        <translation>要备份的磁盘：</translation>
    </message>
    <message id="confirmDiskBackup">
        <source>Are you sure to back up the whole disk %1 as file %2?</source>
        <translation>确定要把整个磁盘 %1 备份为文件 %2 吗？</translation>
    </message>
    <message id="diskBackupSuccess">
        <source>The disk is backed up successfully.</source>
        <translation>磁盘备份成功。</translation>
    </message>
    <message id="diskImageUnusable">
        <source>The backup file of the whole disk cannot be used: %1</source>
        <translation>无法使用此整盘备份文件：%1</translation>
    </message>
    <message id="labelImagePartition">
        <source>Partition to browse:</source>
        <translation>要浏览的分区：</translation>
    </message>
    <message id="chooseImagePartition">
        <source>Please select a partition of the backup file to browse.</source>
        <translation>请选择备份文件中要浏览的分区。</translation>
    </message>
    <message id="confirmDiskRestore">
        <source>Are you sure to restore the whole disk kept in %1 onto the disk %2?</source>
        <translation>确定要把 %1 中的整个磁盘还原到磁盘 %2 吗？</translation>
    </message>
    <message id="diskRestoreSuccess">
        <source>The disk is restored successfully.</source>
        <translation>磁盘还原成功。</translation>
    </message>
</context>
</TS>
