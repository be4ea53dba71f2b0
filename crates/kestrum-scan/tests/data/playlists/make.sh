#!/bin/sh
# Writes the playlist fixtures in the shapes that common players save them: foobar2000 and
# Winamp (M3U8 with #EXTINF, CRLF, absolute Windows paths), Winamp/VLC (PLS), VLC (XSPF with
# percent-encoded file:/// URLs) and Windows Media Player (WPL, relative Windows paths).
set -e
cd "$(dirname "$0")"

printf '\357\273\277#EXTM3U\r\n#EXTINF:241,Ana Ruiz - Agua Clara\r\nC:\\Users\\me\\Music\\Ana Ruiz\\Agua Clara\\01 - Agua Clara.mp3\r\n#EXTINF:198,Ana Ruiz - Noche\r\nC:\\Users\\me\\Music\\Ana Ruiz\\Agua Clara\\02 - Noche.mp3\r\n#EXTINF:305,The Lanterns - Harbour\r\n..\\The Lanterns\\Harbour\\03 Harbour.flac\r\n\r\n#EXTINF:-1,Missing\r\nC:\\Users\\me\\Music\\Gone\\nothing.mp3\r\n' > winamp.m3u8

printf '[playlist]\r\nFile2=C:\\Users\\me\\Music\\Ana Ruiz\\Agua Clara\\02 - Noche.mp3\r\nTitle2=Ana Ruiz - Noche\r\nLength2=198\r\nFile1=file:///home/me/Music/The%%20Lanterns/Harbour/03%%20Harbour.flac\r\nTitle1=The Lanterns - Harbour\r\nLength1=305\r\nNumberOfEntries=2\r\nVersion=2\r\n' > vlc.pls

cat > vlc.xspf <<'XSPF'
<?xml version="1.0" encoding="UTF-8"?>
<playlist xmlns="http://xspf.org/ns/0/" xmlns:vlc="http://www.videolan.org/vlc/playlist/ns/0/" version="1">
	<title>Playlist</title>
	<trackList>
		<track>
			<location>file:///home/me/Music/Ana%20Ruiz/Agua%20Clara/01%20-%20Agua%20Clara.mp3</location>
			<title>Agua Clara</title>
			<creator>Ana Ruiz</creator>
			<duration>241000</duration>
			<extension application="http://www.videolan.org/vlc/playlist/0">
				<vlc:id>0</vlc:id>
			</extension>
		</track>
		<track>
			<location>file:///home/me/Music/Salt%20&amp;%20Pepper/Live/05%20Caf%C3%A9.ogg</location>
			<title>Café</title>
			<duration>187000</duration>
			<extension application="http://www.videolan.org/vlc/playlist/0">
				<vlc:id>1</vlc:id>
			</extension>
		</track>
	</trackList>
	<extension application="http://www.videolan.org/vlc/playlist/0">
			<vlc:item tid="0"/>
			<vlc:item tid="1"/>
	</extension>
</playlist>
XSPF

printf '<?wpl version="1.0"?>\r\n<smil>\r\n    <head>\r\n        <meta name="Generator" content="Microsoft Windows Media Player -- 12.0.19041.1"/>\r\n        <meta name="ItemCount" content="2"/>\r\n        <title>Evening</title>\r\n    </head>\r\n    <body>\r\n        <seq>\r\n            <media src="..\\The Lanterns\\Harbour\\03 Harbour.flac" tid="{6A1C2B43-0D1E-4F5A-9B7C-1D2E3F405162}"/>\r\n            <media src="..\\Salt &amp; Pepper\\Live\\05 Caf\303\251.ogg" albumTitle="Live" albumArtist="Salt &amp; Pepper" tid="{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}"/>\r\n        </seq>\r\n    </body>\r\n</smil>\r\n' > wmp.wpl
