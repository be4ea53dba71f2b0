[playlist]
File2=C:\Users\me\Music\Ana Ruiz\Agua Clara\02 - Noche.mp3
Title2=Ana Ruiz - Noche
Length2=198
File1=file:///home/me/Music/The%20Lanterns/Harbour/03%20Harbour.flac
Title1=The Lanterns - Harbour
Length1=305
NumberOfEntries=2
Version=2
