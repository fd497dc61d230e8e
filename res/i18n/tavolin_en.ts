<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>tavolin</name>
    <message id="title">
        <source>Tavolin</source>
        <translation>Tavolin</translation>
    </message>
    <message id="notice">
        <source>Tips</source>
        <translation>Tips</translation>
    </message>
    <message id="prompt">
        <source>prompt</source>
        <translation>prompt</translation>
    </message>
    <message id="programRunning">
        <source>Program is running.</source>
        <translation>Program is running.</translation>
    </message>
    <message id="noticeForceExit">
        <source>Task is running. Do you want to cancel it?</source>
        <translation>Task is running. Do you want to cancel it?</translation>
    </message>
    <message id="home_url">
        <source>https://tavolin.org/</source>
        <translation>https://tavolin.org/</translation>
    </message>
    <message id="help_url">
        <source>https://tavolin.org/help/</source>
        <translation>https://tavolin.org/help/</translation>
    </message>
    <message id="menuHome">
        <source>Home</source>
        <translation>Home</translation>
    </message>
    <message id="menuHelp">
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message id="menuAbout">
        <source>About</source>
        <translation>About</translation>
    </message>
    <message id="menuLanguage">
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message id="menuEnglish">
        <source>English</source>
        <translation>English</translation>
    </message>
    <message id="menuChinese">
        <source>Chinese</source>
        <translation>Chinese</translation>
    </message>
    <message id="menuExit">
        <source>Exit</source>
        <translation>Exit</translation>
    </message>
    <message id="menuButton">
        <source>Menu</source>
        <translation>Menu</translation>
    </message>
    <message id="minimizeButton">
        <source>Minimize</source>
        <translation>Minimize</translation>
    </message>
    <message id="closeButton">
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message id="logoButton">
        <source>Tavolin home page</source>
        <translation>Tavolin home page</translation>
    </message>
    <message id="tabCopy">
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message id="tabBackup">
        <source>Backup</source>
        <translation>Backup</translation>
    </message>
    <message id="tabRestore">
        <source>Restore</source>
        <translation>Restore</translation>
    </message>
    <message id="makeBootDisk">
        <source>Make Boot Disk</source>
        <translation>Make Boot Disk</translation>
    </message>
    <message id="ok">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="missionCompleted">
        <source>Mission completed!</source>
        <translation>Mission completed!</translation>
    </message>
    <message id="thankUse">
        <source>Thank you for your use!</source>
        <translation>Thank you for your use!</translation>
    </message>
    <message id="taskFailed">
        <source>Task failed to run!!!</source>
        <translation>Task failed to run!!!</translation>
    </message>
    <message id="sorryTry">
        <source>Sorry, please try again!</source>
        <translation>Sorry, please try again!</translation>
    </message>
    <message id="aboutTitle">
        <source>About</source>
        <translation>About</translation>
    </message>
    <message id="aboutVersion">
        <source>Tavolin %1</source>
        <translation>Tavolin %1</translation>
    </message>
    <message id="aboutText">
        <source>Copies, backs up and restores NTFS partitions, and makes a copied Windows start from its new disk.</source>
        <translation>Copies, backs up and restores NTFS partitions, and makes a copied Windows start from its new disk.</translation>
    </message>
    <message id="aboutHome">
        <source>Home page</source>
        <translation>Home page</translation>
    </message>
    <message id="aboutLegal">
        <source>This program comes with no warranty. Keep a backup of what matters before you change a disk.</source>
        <translation>This program comes with no warranty. Keep a backup of what matters before you change a disk.</translation>
    </message>
    <message id="needRoot">
        <source>Tavolin reads and writes whole disks, which needs administrator rights. Start it again as administrator?</source>
        <translation>Tavolin reads and writes whole disks, which needs administrator rights. Start it again as administrator?</translation>
    </message>
    <message id="needRootNoPkexec">
        <source>Tavolin reads and writes whole disks, which needs administrator rights, and pkexec, which would start it again as administrator, is not installed. Start it as root instead, for example from a terminal: sudo %1</source>
        <translation>Tavolin reads and writes whole disks, which needs administrator rights, and pkexec, which would start it again as administrator, is not installed. Start it as root instead, for example from a terminal: sudo %1</translation>
    </message>
    <message id="noRootLimits">
        <source>Without administrator rights Tavolin cannot read the disks: the lists stay empty and no task can start.</source>
        <translation>Without administrator rights Tavolin cannot read the disks: the lists stay empty and no task can start.</translation>
    </message>
    <message id="elevateFailed">
        <source>Tavolin could not be started as administrator: %1</source>
        <translation>Tavolin could not be started as administrator: %1</translation>
    </message>
    <message id="labelSource">
        <source>Source volume:</source>
        <translation>Source volume:</translation>
    </message>
    <message id="labelDestination">
        <source>Destination volume:</source>
        <translation>Destination volume:</translation>
    </message>
    <message id="copySystem">
        <source>Copy system</source>
        <translation>Copy system</translation>
    </message>
    <message id="start">
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message id="labelTotalSize">
        <source>total:</source>
        <translation>total:</translation>
    </message>
    <message id="labelElapsed">
        <source>elapsed:</source>
        <translation>elapsed:</translation>
    </message>
    <message id="labelCopied">
        <source>copied:</source>
        <translation>copied:</translation>
    </message>
    <message id="labelBackedUp">
        <source>backed up:</source>
        <translation>backed up:</translation>
    </message>
    <message id="labelRestored">
        <source>restored:</source>
        <translation>restored:</translation>
    </message>
    <message id="labelRemaining">
        <source>remaining:</source>
        <translation>remaining:</translation>
    </message>
    <message id="zeroSeconds">
        <source>0 Sec</source>
        <translation>0 Sec</translation>
    </message>
    <message id="labelBackupVolume">
        <source>Select a volume to back up:</source>
        <translation>Select a volume to back up:</translation>
    </message>
    <message id="labelBackupPath">
        <source>Select a path to save the backup file:</source>
        <translation>Select a path to save the backup file:</translation>
    </message>
    <message id="choose">
        <source>Choose</source>
        <translation>Choose</translation>
    </message>
    <message id="labelRestoreFile">
        <source>Select a backup file to restore:</source>
        <translation>Select a backup file to restore:</translation>
    </message>
    <message id="labelRestoreDestination">
        <source>Select the restoration destination:</source>
        <translation>Select the restoration destination:</translation>
    </message>
    <message id="labelVolumes">
        <source>Volumes of this computer:</source>
        <translation>Volumes of this computer:</translation>
    </message>
    <message id="colHdNo">
        <source>HD No</source>
        <translation>HD No</translation>
    </message>
    <message id="colDriveLetter">
        <source>Drive Letter</source>
        <translation>Drive Letter</translation>
    </message>
    <message id="colTotalSize">
        <source>Total Size</source>
        <translation>Total Size</translation>
    </message>
    <message id="colFreeSize">
        <source>Free Size</source>
        <translation>Free Size</translation>
    </message>
    <message id="colFileSystem">
        <source>File System</source>
        <translation>File System</translation>
    </message>
    <message id="diskNumber">
        <source>HD %1</source>
        <translation>HD %1</translation>
    </message>
    <message id="dynamic">
        <source>Dynamic</source>
        <translation>Dynamic</translation>
    </message>
    <message id="systemVolume">
        <source>this system's volume</source>
        <translation>this system's volume</translation>
    </message>
    <message id="volumeList">
        <source>Volumes</source>
        <translation>Volumes</translation>
    </message>
    <message id="progressBar">
        <source>Progress</source>
        <translation>Progress</translation>
    </message>
    <message id="waitingchkdsk">
        <source>Checking disk, please wait...</source>
        <translation>Checking disk, please wait...</translation>
    </message>
    <message id="waitingCopyBCD">
        <source>Copying BCD, please wait...</source>
        <translation>Copying BCD, please wait...</translation>
    </message>
    <message id="makePETitle">
        <source>Make Boot Disk</source>
        <translation>Make Boot Disk</translation>
    </message>
    <message id="makePEIntro">
        <source>Building a rescue disc image that starts Tavolin.</source>
        <translation>Building a rescue disc image that starts Tavolin.</translation>
    </message>
    <message id="noAIK">
        <source>The tools to build the boot media are not installed.</source>
        <translation>The tools to build the boot media are not installed.</translation>
    </message>
    <message id="dirError">
        <source>Path Error</source>
        <translation>Path Error</translation>
    </message>
    <message id="aikCmdError">
        <source>Command Error</source>
        <translation>Command Error</translation>
    </message>
    <message id="unknowErroe">
        <source>Unknown Error</source>
        <translation>Unknown Error</translation>
    </message>
    <message id="starting">
        <source>Starting...</source>
        <translation>Starting...</translation>
    </message>
    <message id="copyThreadIsRunning">
        <source>The current task is running.</source>
        <translation>The current task is running.</translation>
    </message>
    <message id="backupThreadIsRunning">
        <source>The current task is running.</source>
        <translation>The current task is running.</translation>
    </message>
    <message id="restoreThreadIsRunning">
        <source>The current task is running.</source>
        <translation>The current task is running.</translation>
    </message>
    <message id="choosesource">
        <source>Please select a source volume.</source>
        <translation>Please select a source volume.</translation>
    </message>
    <message id="choosedestance">
        <source>Please select a destination volume.</source>
        <translation>Please select a destination volume.</translation>
    </message>
    <message id="destEqualSour">
        <source>The destination volume must be different from the source volume. </source>
        <translation>The destination volume must be different from the source volume. </translation>
    </message>
    <message id="partitionInfoHaveChanged">
        <source>The partition information has been changed. Please choose again!</source>
        <translation>The partition information has been changed. Please choose again!</translation>
    </message>
    <message id="getpartitionerror">
        <source>Unknown Error. Please restart Tavolin.</source>
        <translation>Unknown Error. Please restart Tavolin.</translation>
    </message>
    <message id="cannotAsSystem">
        <source>The destination partition will not be booted. Are you sure to continue?</source>
        <translation>The destination partition will not be booted. Are you sure to continue?</translation>
    </message>
    <message id="copySysCanNotCurSysDisk">
        <source>Notice: The destination partition cannot be on the same disk as the current operating system.</source>
        <translation>Notice: The destination partition cannot be on the same disk as the current operating system.</translation>
    </message>
    <message id="win7x86CanNotGPT">
        <source>32-bit Windows 7 does not support GPT disk.</source>
        <translation>32-bit Windows 7 does not support GPT disk.</translation>
    </message>
    <message id="GPTsplitFAT">
        <source>We need to allocate a new FAT partition from the current partition. Are you sure to continue?</source>
        <translation>We need to allocate a new FAT partition from the current partition. Are you sure to continue?</translation>
    </message>
    <message id="confirmcopy">
        <source>Are you sure to copy data from %1 partition to %2 partition?</source>
        <translation>Are you sure to copy data from %1 partition to %2 partition?</translation>
    </message>
    <message id="noticeFormatDisk">
        <source>Notice! This operation will format %1 partition.</source>
        <translation>Notice! This operation will format %1 partition.</translation>
    </message>
    <message id="ManualFormatDisk">
        <source>Please format this partition.</source>
        <translation>Please format this partition.</translation>
    </message>
    <message id="confirmStopOperate">
        <source>Stop the operation?</source>
        <translation>Stop the operation?</translation>
    </message>
    <message id="copyPartitionSuccess">
        <source>The partition is copied successfully.</source>
        <translation>The partition is copied successfully.</translation>
    </message>
    <message id="copySystemSuccess">
        <source>The copy is completed.</source>
        <translation>The copy is completed.</translation>
    </message>
    <message id="copybcderror">
        <source>Fail to copy BCD. error code：%1</source>
        <translation>Fail to copy BCD. error code：%1</translation>
    </message>
    <message id="setBackupPath">
        <source>Please select a path to save the backup file.</source>
        <translation>Please select a path to save the backup file.</translation>
    </message>
    <message id="confirmBackup">
        <source>Are you sure to backup %1 partition as file %2?</source>
        <translation>Are you sure to backup %1 partition as file %2?</translation>
    </message>
    <message id="confirmBackupNull">
        <source>Are you sure to backup null(size : %1 MB) partition as file %2?</source>
        <translation>Are you sure to backup null(size : %1 MB) partition as file %2?</translation>
    </message>
    <message id="backupfinish">
        <source>The backup is completed.</source>
        <translation>The backup is completed.</translation>
    </message>
    <message id="selectBackupPath">
        <source>Incorrect file path.</source>
        <translation>Incorrect file path.</translation>
    </message>
    <message id="backupFileError">
        <source>Error: The backup file can't be read.</source>
        <translation>Error: The backup file can't be read.</translation>
    </message>
    <message id="backupFileInSelectPath">
        <source>Notice: The destination partition cannot be the partition where the backup file is saved.</source>
        <translation>Notice: The destination partition cannot be the partition where the backup file is saved.</translation>
    </message>
    <message id="diskSpaceNotEnough">
        <source>Disk space is not enough.</source>
        <translation>Disk space is not enough.</translation>
    </message>
    <message id="confirmRestorePartition">
        <source>Are you sure to restore the file to %1?</source>
        <translation>Are you sure to restore the file to %1?</translation>
    </message>
    <message id="runTaskError">
        <source>Error in starting task. Error code:%1</source>
        <translation>Error in starting task. Error code:%1</translation>
    </message>
    <message id="restoreSuccess">
        <source>The partition is restored successfully.</source>
        <translation>The partition is restored successfully.</translation>
    </message>
    <message id="RestorePartitionSuccess">
        <source>The restoration is completed.</source>
        <translation>The restoration is completed.</translation>
    </message>
    <message id="networkShare">
        <source>Network share…</source>
        <translation>Network share…</translation>
    </message>
    <message id="shareTitle">
        <source>Network share</source>
        <translation>Network share</translation>
    </message>
    <message id="shareAddress">
        <source>Address:</source>
        <translation>Address:</translation>
    </message>
    <message id="shareExplain">
        <source>Images can be kept on a network share: an SMB share (//server/share) or an NFS export (server:/path). A user and password are for SMB only; leave them empty for a guest.</source>
        <translation>Images can be kept on a network share: an SMB share (//server/share) or an NFS export (server:/path). A user and password are for SMB only; leave them empty for a guest.</translation>
    </message>
    <message id="shareUser">
        <source>User (empty for a guest):</source>
        <translation>User (empty for a guest):</translation>
    </message>
    <message id="sharePassword">
        <source>Password:</source>
        <translation>Password:</translation>
    </message>
    <message id="shareFailed">
        <source>The network share could not be mounted: %1</source>
        <translation>The network share could not be mounted: %1</translation>
    </message>
    <message id="saveImageTitle">
        <source>Save the backup as</source>
        <translation>Save the backup as</translation>
    </message>
    <message id="openImageTitle">
        <source>Open a backup file</source>
        <translation>Open a backup file</translation>
    </message>
    <message id="imageFilter">
        <source>Tavolin backups (*.tvb)</source>
        <translation>Tavolin backups (*.tvb)</translation>
    </message>
    <message id="sourceHibernated">
        <source>The source holds a Windows that is hibernated (Fast Startup). Copied now, it would resume from a hibernation file written for this disk and could lose data.
To end it, start Windows and choose Restart, or shut it down with &quot;shutdown /s /t 0&quot;, or turn Fast Startup off.
OK copies it as it is; Cancel leaves it.</source>
        <translation>The source holds a Windows that is hibernated (Fast Startup). Copied now, it would resume from a hibernation file written for this disk and could lose data.
To end it, start Windows and choose Restart, or shut it down with &quot;shutdown /s /t 0&quot;, or turn Fast Startup off.
OK copies it as it is; Cancel leaves it.</translation>
    </message>
    <message id="fsHibernated">
        <source>%1 (hibernated)</source>
        <translation>%1 (hibernated)</translation>
    </message>
    <message id="destIsRunningSystem">
        <source>%1 holds the running system: it is never a destination.</source>
        <translation>%1 holds the running system: it is never a destination.</translation>
    </message>
    <message id="taskRefused">
        <source>The task did not start: %1</source>
        <translation>The task did not start: %1</translation>
    </message>
    <message id="failureReason">
        <source>Reason: %1</source>
        <translation>Reason: %1</translation>
    </message>
    <message id="confirmReplaceImage">
        <source>The file %1 exists. Replace it with the new backup?</source>
        <translation>The file %1 exists. Replace it with the new backup?</translation>
    </message>
    <message id="stoppedByUser">
        <source>You stopped the task before it ended.</source>
        <translation>You stopped the task before it ended.</translation>
    </message>
    <message id="winpeExist">
        <source>WinPE is existed currently, path  %1 , click OK to open the dirctory</source>
        <translation>WinPE is existed currently, path  %1 , click OK to open the dirctory</translation>
    </message>
    <message id="installPackages">
        <source>Install these packages: %1</source>
        <translation>Install these packages: %1</translation>
    </message>
    <message id="bitlockerTitle">
        <source>BitLocker volume</source>
        <translation>BitLocker volume</translation>
    </message>
    <message id="bitlockerAsk">
        <source>%1 is encrypted with BitLocker. Unlock it with one of its keys to copy or back up its files. The copy or image will NOT be encrypted.</source>
        <translation>%1 is encrypted with BitLocker. Unlock it with one of its keys to copy or back up its files. The copy or image will NOT be encrypted.</translation>
    </message>
    <message id="bitlockerPassword">
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message id="bitlockerRecoveryPassword">
        <source>Recovery password (48 digits)</source>
        <translation>Recovery password (48 digits)</translation>
    </message>
    <message id="bitlockerKeyFile">
        <source>Startup or recovery key file (.BEK)</source>
        <translation>Startup or recovery key file (.BEK)</translation>
    </message>
    <message id="bitlockerChooseKeyFile">
        <source>Choose...</source>
        <translation>Choose...</translation>
    </message>
    <message id="bitlockerUnlock">
        <source>Unlock</source>
        <translation>Unlock</translation>
    </message>
    <message id="bitlockerDecline">
        <source>Do not unlock</source>
        <translation>Do not unlock</translation>
    </message>
    <message id="bitlockerWrongPassword">
        <source>The password did not unlock this volume. Try again.</source>
        <translation>The password did not unlock this volume. Try again.</translation>
    </message>
    <message id="bitlockerWrongRecovery">
        <source>The recovery password did not unlock this volume. Try again.</source>
        <translation>The recovery password did not unlock this volume. Try again.</translation>
    </message>
    <message id="bitlockerWrongKeyFile">
        <source>The key file did not unlock this volume. Try again.</source>
        <translation>The key file did not unlock this volume. Try again.</translation>
    </message>
    <message id="bitlockerOfferRaw">
        <source>%1 stays locked. Copy or back up every sector of it as it is instead? The result stays encrypted and opens with the same keys; a copy needs a destination at least as large.</source>
        <translation>%1 stays locked. Copy or back up every sector of it as it is instead? The result stays encrypted and opens with the same keys; a copy needs a destination at least as large.</translation>
    </message>
    <message id="bitlockerNotEncrypted">
        <source>The copy or image will NOT be encrypted: its files can be read without a key.</source>
        <translation>The copy or image will NOT be encrypted: its files can be read without a key.</translation>
    </message>
    <message id="bitlockerRawNote">
        <source>Every sector is copied as it is: the result stays encrypted with BitLocker.</source>
        <translation>Every sector is copied as it is: the result stays encrypted with BitLocker.</translation>
    </message>
    <message id="bitlockerLocked">
        <source>BitLocker (locked)</source>
        <translation>BitLocker (locked)</translation>
    </message>
    <message id="bitlockerUnlocked">
        <source>BitLocker (unlocked)</source>
        <translation>BitLocker (unlocked)</translation>
    </message>
    <message id="browse">
        <source>Browse</source>
        <translation>Browse</translation>
    </message>
    <message id="browseTip">
        <source>Show the files kept in the backup file, read-only</source>
        <translation>Show the files kept in the backup file, read-only</translation>
    </message>
    <message id="browseFailed">
        <source>The backup file cannot be shown: %1</source>
        <translation>The backup file cannot be shown: %1</translation>
    </message>
    <message id="copyModeVolume">
        <source>Volume</source>
        <translation>Volume</translation>
    </message>
    <message id="copyModeDisk">
        <source>Whole disk</source>
        <translation>Whole disk</translation>
    </message>
    <message id="diskPlanPicture">
        <source>The disks and the plan</source>
        <translation>The disks and the plan</translation>
    </message>
    <message id="labelSourceDisk">
        <source>Source disk:</source>
        <translation>Source disk:</translation>
    </message>
    <message id="labelDestinationDisk">
        <source>Destination disk:</source>
        <translation>Destination disk:</translation>
    </message>
    <message id="chooseSourceDisk">
        <source>Please select a source disk.</source>
        <translation>Please select a source disk.</translation>
    </message>
    <message id="chooseDestinationDisk">
        <source>Please select a destination disk.</source>
        <translation>Please select a destination disk.</translation>
    </message>
    <message id="planChooseDisks">
        <source>Choose a source disk and a destination disk to see how the copy will lay them out.</source>
        <translation>Choose a source disk and a destination disk to see how the copy will lay them out.</translation>
    </message>
    <message id="planWorking">
        <source>Working out the plan…</source>
        <translation>Working out the plan…</translation>
    </message>
    <message id="planSourceDisk">
        <source>Source: %1 (%2)</source>
        <translation>Source: %1 (%2)</translation>
    </message>
    <message id="planDestinationDisk">
        <source>Destination after the copy: %1</source>
        <translation>Destination after the copy: %1</translation>
    </message>
    <message id="planRefused">
        <source>This copy cannot be made: %1</source>
        <translation>This copy cannot be made: %1</translation>
    </message>
    <message id="planLeftOut">
        <source>left out</source>
        <translation>left out</translation>
    </message>
    <message id="confirmDiskCopy">
        <source>Are you sure to copy the whole disk %1 onto the disk %2?</source>
        <translation>Are you sure to copy the whole disk %1 onto the disk %2?</translation>
    </message>
    <message id="diskCopyPart">
        <source>Partition %1 (%2 of %3): %4% · all: %5%</source>
        <translation>Partition %1 (%2 of %3): %4% · all: %5%</translation>
    </message>
    <message id="diskCopySuccess">
        <source>The disk is copied successfully.</source>
        <translation>The disk is copied successfully.</translation>
    </message>
    <message id="planChooseDiskToBackUp">
        <source>Choose a disk to see its partitions.</source>
        <translation>Choose a disk to see its partitions.</translation>
    </message>
    <message id="planChooseDiskImage">
        <source>Choose a destination disk to see how the restore will lay out the disk kept in the backup file.</source>
        <translation>Choose a destination disk to see how the restore will lay out the disk kept in the backup file.</translation>
    </message>
    <message id="planReadingDisk">
        <source>Reading the disk…</source>
        <translation>Reading the disk…</translation>
    </message>
    <message id="planImageDisk">
        <source>In the backup file: %1 (%2)</source>
        <translation>In the backup file: %1 (%2)</translation>
    </message>
    <message id="planRestoredDisk">
        <source>Destination after the restore: %1</source>
        <translation>Destination after the restore: %1</translation>
    </message>
    <message id="planBackupRefused">
        <source>This backup cannot be made: %1</source>
        <translation>This backup cannot be made: %1</translation>
    </message>
    <message id="planRestoreRefused">
        <source>This restore cannot be made: %1</source>
        <translation>This restore cannot be made: %1</translation>
    </message>
    <message id="diskPicture">
        <source>The disk and its partitions</source>
        <translation>The disk and its partitions</translation>
    </message>
    <message id="labelBackupDisk">
        <source>Disk to back up:</source>
        <translation>Disk to back up:</translation>
    </message>
    <message id="confirmDiskBackup">
        <source>Are you sure to back up the whole disk %1 as file %2?</source>
        <translation>Are you sure to back up the whole disk %1 as file %2?</translation>
    </message>
    <message id="diskBackupSuccess">
        <source>The disk is backed up successfully.</source>
        <translation>The disk is backed up successfully.</translation>
    </message>
    <message id="diskImageUnusable">
        <source>The backup file of the whole disk cannot be used: %1</source>
        <translation>The backup file of the whole disk cannot be used: %1</translation>
    </message>
    <message id="labelImagePartition">
        <source>Partition to browse:</source>
        <translation>Partition to browse:</translation>
    </message>
    <message id="chooseImagePartition">
        <source>Please select a partition of the backup file to browse.</source>
        <translation>Please select a partition of the backup file to browse.</translation>
    </message>
    <message id="confirmDiskRestore">
        <source>Are you sure to restore the whole disk kept in %1 onto the disk %2?</source>
        <translation>Are you sure to restore the whole disk kept in %1 onto the disk %2?</translation>
    </message>
    <message id="diskRestoreSuccess">
        <source>The disk is restored successfully.</source>
        <translation>The disk is restored successfully.</translation>
    </message>
</context>
</TS>
