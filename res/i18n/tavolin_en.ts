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
        <source>AIK or ADK isn't installed</source>
        <translation>AIK or ADK isn't installed</translation>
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
</context>
</TS>
