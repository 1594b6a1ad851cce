<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>BatchProgress</name>
    <message>
        <source>about %1 s left</source>
        <translation>noch etwa %1 s</translation>
    </message>
    <message>
        <source>about %1 min left</source>
        <translation>noch etwa %1 min</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 Bytes</translation>
    </message>
    <message>
        <source>Waiting for the service… (no reply for %1 s)</source>
        <translation>Warten auf den Dienst… (seit %1 s keine Antwort)</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>Preparing %1 for the service…</source>
        <translation>%1 wird für den Dienst vorbereitet…</translation>
    </message>
    <message>
        <source>The service asks Corvalen to wait (too many requests); trying again in %1 s.</source>
        <translation>Der Dienst bittet Corvalen zu warten (zu viele Anfragen); neuer Versuch in %1 s.</translation>
    </message>
    <message>
        <source>Photo %1 of %2</source>
        <translation>Foto %1 von %2</translation>
    </message>
</context>
<context>
    <name>BodyFile</name>
    <message>
        <source>no file was given</source>
        <translation>es wurde keine Datei angegeben</translation>
    </message>
    <message>
        <source>it is a device, not a photo file.</source>
        <translation>sie ist ein Gerät, keine Fotodatei.</translation>
    </message>
    <message>
        <source>it cannot be opened: %1.</source>
        <translation>sie lässt sich nicht öffnen: %1.</translation>
    </message>
    <message>
        <source>it cannot be read: %1.</source>
        <translation>sie lässt sich nicht lesen: %1.</translation>
    </message>
    <message>
        <source>it is a folder, not a photo file.</source>
        <translation>sie ist ein Ordner, keine Fotodatei.</translation>
    </message>
    <message>
        <source>it is a pipe, not a photo file.</source>
        <translation>sie ist eine Pipe, keine Fotodatei.</translation>
    </message>
    <message>
        <source>it is not a regular file.</source>
        <translation>sie ist keine gewöhnliche Datei.</translation>
    </message>
</context>
<context>
    <name>BodyReader</name>
    <message>
        <source>The file %1 could not be read: %2.</source>
        <translation>Die Datei %1 ließ sich nicht lesen: %2.</translation>
    </message>
    <message>
        <source>The file %1 changed its size (%2 bytes expected, %3 found); it was not sent.</source>
        <translation>Die Datei %1 hat ihre Größe geändert (%2 Bytes erwartet, %3 vorgefunden); sie wurde nicht gesendet.</translation>
    </message>
    <message>
        <source>The file %1 ended after %2 of its %3 bytes; the upload was stopped.</source>
        <translation>Die Datei %1 endete nach %2 ihrer %3 Bytes; das Hochladen wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The file %1 is longer than its listed %2 bytes; the upload was stopped.</source>
        <translation>Die Datei %1 ist länger als ihre angegebenen %2 Bytes; das Hochladen wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The file %1 is no longer empty; the upload was stopped.</source>
        <translation>Die Datei %1 ist nicht mehr leer; das Hochladen wurde abgebrochen.</translation>
    </message>
</context>
<context>
    <name>CConnectPage</name>
    <message>
        <source>Connect Corvalen to the service</source>
        <translation>Corvalen mit dem Dienst verbinden</translation>
    </message>
    <message>
        <source>Register an app of your own on the service&apos;s developer site (developers.pinterest.com, “My apps”) and enter its app id and app secret here.</source>
        <translation>Registrieren Sie eine eigene App auf der Entwicklerseite des Dienstes (developers.pinterest.com, „My apps“) und geben Sie hier ihre App-ID und ihr App-Geheimnis ein.</translation>
    </message>
    <message>
        <source>App id</source>
        <translation>App-ID</translation>
    </message>
    <message>
        <source>App secret</source>
        <translation>App-Geheimnis</translation>
    </message>
    <message>
        <source>Redirect URI</source>
        <translation>Weiterleitungs-URI</translation>
    </message>
    <message>
        <source>Back to the sign-in</source>
        <translation>Zurück zur Anmeldung</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Give the app this redirect URI there, or enter below the one it has: %1</source>
        <translation>Geben Sie der App dort diese Weiterleitungs-URI an, oder tragen Sie unten die ein, die sie hat: %1</translation>
    </message>
</context>
<context>
    <name>CCorvalenDlg</name>
    <message>
        <source>Corvalen cannot listen in its instance folder &quot;%1&quot;, so it could not be ended or found by a second start.
Set CORVALEN_RUNTIME_DIR to a folder of your own with mode 0700.</source>
        <translation>Corvalen kann in seinem Instanzordner „%1“ nicht lauschen, daher könnte es von einem zweiten Start weder beendet noch gefunden werden.
Setzen Sie CORVALEN_RUNTIME_DIR auf einen eigenen Ordner mit den Rechten 0700.</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Teilen</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Corvalen is already at work on other photos, so the photos just given to it were not taken. Give them again once it has finished.</source>
        <translation>Corvalen arbeitet bereits an anderen Fotos, daher wurden die eben übergebenen Fotos nicht angenommen. Übergeben Sie sie erneut, sobald es fertig ist.</translation>
    </message>
    <message>
        <source>Your photos are on the board, but Corvalen could not open the board page in your browser. Its address is:
%1</source>
        <translation>Ihre Fotos sind auf der Pinnwand, aber Corvalen konnte die Seite der Pinnwand nicht in Ihrem Browser öffnen. Ihre Adresse lautet:
%1</translation>
    </message>
    <message>
        <source>Service settings…</source>
        <translation>Diensteinstellungen…</translation>
    </message>
    <message>
        <source>Keep me signed in on this computer</source>
        <translation>Auf diesem Computer angemeldet bleiben</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Signed in as %1 — &lt;a href=&quot;signout&quot;&gt;Sign out&lt;/a&gt;</source>
        <translation>Angemeldet als %1 — &lt;a href=&quot;signout&quot;&gt;Abmelden&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Connect Corvalen to the service first: enter your app&apos;s id, secret and redirect URI, then press Connect.</source>
        <translation>Verbinden Sie Corvalen zuerst mit dem Dienst: Geben Sie ID, Geheimnis und Weiterleitungs-URI Ihrer App ein und drücken Sie dann „Verbinden“.</translation>
    </message>
    <message>
        <source>Sign in again</source>
        <translation>Erneut anmelden</translation>
    </message>
</context>
<context>
    <name>CHtmlDlg</name>
    <message>
        <source>Sign-in page</source>
        <translation>Anmeldeseite</translation>
    </message>
</context>
<context>
    <name>CMessageBoxDlg</name>
    <message>
        <source>Message</source>
        <translation>Meldung</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CProgressDlg</name>
    <message>
        <source>Uploading photos</source>
        <translation>Fotos werden hochgeladen</translation>
    </message>
    <message>
        <source>Photos uploaded</source>
        <translation>Hochgeladene Fotos</translation>
    </message>
    <message>
        <source>%1 of %2 photos</source>
        <translation>%1 von %2 Fotos</translation>
    </message>
</context>
<context>
    <name>CorvalenApp</name>
    <message>
        <source>Corvalen cannot use its instance folder &quot;%1&quot;: it %2.
Set CORVALEN_RUNTIME_DIR to a folder of your own with mode 0700 (Corvalen creates it when it is missing), or mend or remove that folder.</source>
        <translation>Corvalen kann seinen Instanzordner „%1“ nicht verwenden: er %2.
Setzen Sie CORVALEN_RUNTIME_DIR auf einen eigenen Ordner mit den Rechten 0700 (Corvalen legt ihn an, wenn er fehlt), oder reparieren oder entfernen Sie diesen Ordner.</translation>
    </message>
    <message>
        <source>Corvalen is already running and was brought to the front; the photos given now were not taken. Give them again once it has finished.</source>
        <translation>Corvalen läuft bereits und wurde in den Vordergrund geholt; die jetzt übergebenen Fotos wurden nicht angenommen. Übergeben Sie sie erneut, sobald es fertig ist.</translation>
    </message>
</context>
<context>
    <name>HttpTransport</name>
    <message>
        <source>%1 MiB</source>
        <translation>%1 MiB</translation>
    </message>
    <message>
        <source>%1 KiB</source>
        <translation>%1 KiB</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 Bytes</translation>
    </message>
    <message>
        <source>The certificate authority file %1 could not be read.</source>
        <translation>Die Datei der Zertifizierungsstelle %1 ließ sich nicht lesen.</translation>
    </message>
    <message>
        <source>Could not connect to %1: no answer within %2 s.</source>
        <translation>Keine Verbindung zu %1: keine Antwort innerhalb von %2 s.</translation>
    </message>
    <message>
        <source>The server stopped responding (no data for %1 s).</source>
        <translation>Der Server antwortet nicht mehr (seit %1 s keine Daten).</translation>
    </message>
    <message>
        <source>Could not find the server %1.</source>
        <translation>Der Server %1 wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>Could not connect to %1: %2.</source>
        <translation>Keine Verbindung zu %1: %2.</translation>
    </message>
    <message>
        <source>The connection to %1 was lost after the request was sent, before an answer came; the service may have received it.</source>
        <translation>Die Verbindung zu %1 brach nach dem Senden der Anfrage ab, bevor eine Antwort kam; der Dienst hat sie möglicherweise erhalten.</translation>
    </message>
    <message>
        <source>The server&apos;s certificate could not be verified: %1.</source>
        <translation>Das Zertifikat des Servers ließ sich nicht prüfen: %1.</translation>
    </message>
    <message>
        <source>The secure connection to %1 failed: %2.</source>
        <translation>Die sichere Verbindung zu %1 ist fehlgeschlagen: %2.</translation>
    </message>
    <message>
        <source>The connection to %1 failed: %2.</source>
        <translation>Die Verbindung zu %1 ist fehlgeschlagen: %2.</translation>
    </message>
    <message>
        <source>Another request is still running; please wait for it.</source>
        <translation>Eine andere Anfrage läuft noch; bitte warten Sie darauf.</translation>
    </message>
    <message>
        <source>The address %1 is not a web address.</source>
        <translation>Die Adresse %1 ist keine Webadresse.</translation>
    </message>
    <message>
        <source>The network library could not be started.</source>
        <translation>Die Netzwerkbibliothek ließ sich nicht starten.</translation>
    </message>
    <message>
        <source>The transfer was cancelled.</source>
        <translation>Die Übertragung wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The server %1 did not finish the transfer within %2 s, though it still sent now and then; Corvalen gave up waiting.</source>
        <translation>Der Server %1 hat die Übertragung nicht innerhalb von %2 s abgeschlossen, obwohl er ab und zu noch sendete; Corvalen hat das Warten aufgegeben.</translation>
    </message>
    <message>
        <source>The reply was larger than %1.</source>
        <translation>Die Antwort war größer als %1.</translation>
    </message>
</context>
<context>
    <name>KeptSignIn</name>
    <message>
        <source>The desktop&apos;s keyring did not give Corvalen your kept sign-in (%1); please sign in.</source>
        <translation>Der Schlüsselbund des Desktops hat Corvalen Ihre gespeicherte Anmeldung nicht herausgegeben (%1); bitte melden Sie sich an.</translation>
    </message>
    <message>
        <source>No sign-in was kept.</source>
        <translation>Es war keine Anmeldung gespeichert.</translation>
    </message>
    <message>
        <source>The desktop&apos;s keyring did not remove the kept sign-in of %1 (%2).</source>
        <translation>Der Schlüsselbund des Desktops hat die gespeicherte Anmeldung von %1 nicht entfernt (%2).</translation>
    </message>
    <message>
        <source>Removed the kept sign-in of %1 (%2) from the desktop&apos;s keyring.</source>
        <translation>Die gespeicherte Anmeldung von %1 (%2) wurde aus dem Schlüsselbund des Desktops entfernt.</translation>
    </message>
    <message>
        <source>The kept sign-in of %1 was no longer in the keyring.</source>
        <translation>Die gespeicherte Anmeldung von %1 war nicht mehr im Schlüsselbund.</translation>
    </message>
    <message>
        <source>Corvalen could not renew your kept sign-in: %1</source>
        <translation>Corvalen konnte Ihre gespeicherte Anmeldung nicht erneuern: %1</translation>
    </message>
    <message>
        <source>The renewed sign-in could not be kept for the next run (%1).</source>
        <translation>Die erneuerte Anmeldung ließ sich nicht für den nächsten Start speichern (%1).</translation>
    </message>
    <message>
        <source>The service gave no refresh token, so this sign-in cannot be kept.</source>
        <translation>Der Dienst hat kein Aktualisierungstoken geliefert, daher lässt sich diese Anmeldung nicht speichern.</translation>
    </message>
    <message>
        <source>Your sign-in could not be kept: %1</source>
        <translation>Ihre Anmeldung ließ sich nicht speichern: %1</translation>
    </message>
    <message>
        <source>Your kept sign-in has expired; please sign in again.</source>
        <translation>Ihre gespeicherte Anmeldung ist abgelaufen; bitte melden Sie sich erneut an.</translation>
    </message>
</context>
<context>
    <name>PageFailure</name>
    <message>
        <source>its name could not be found (is this computer online?)</source>
        <translation>der Name des Servers wurde nicht gefunden (ist dieser Computer online?)</translation>
    </message>
    <message>
        <source>this computer is not connected to a network</source>
        <translation>dieser Computer ist mit keinem Netzwerk verbunden</translation>
    </message>
    <message>
        <source>it refused the connection</source>
        <translation>der Server hat die Verbindung abgelehnt</translation>
    </message>
    <message>
        <source>it did not answer in time</source>
        <translation>der Server hat nicht rechtzeitig geantwortet</translation>
    </message>
    <message>
        <source>its address cannot be reached from this network</source>
        <translation>die Adresse des Servers ist von diesem Netzwerk aus nicht erreichbar</translation>
    </message>
    <message>
        <source>it closed the connection</source>
        <translation>der Server hat die Verbindung geschlossen</translation>
    </message>
    <message>
        <source>the connection was cut off</source>
        <translation>die Verbindung wurde unterbrochen</translation>
    </message>
    <message>
        <source>the connection failed</source>
        <translation>die Verbindung ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>the proxy server refused the connection</source>
        <translation>der Proxyserver hat die Verbindung abgelehnt</translation>
    </message>
    <message>
        <source>the secure connection failed</source>
        <translation>die sichere Verbindung ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>the secure connection failed (no protocol or cipher in common)</source>
        <translation>die sichere Verbindung ist fehlgeschlagen (kein gemeinsames Protokoll und keine gemeinsame Verschlüsselung)</translation>
    </message>
    <message>
        <source>it sent back nothing</source>
        <translation>der Server hat nichts zurückgesendet</translation>
    </message>
    <message>
        <source>its certificate was not accepted</source>
        <translation>das Zertifikat des Servers wurde nicht anerkannt</translation>
    </message>
    <message>
        <source>the page could not be loaded</source>
        <translation>die Seite ließ sich nicht laden</translation>
    </message>
    <message>
        <source>Corvalen cannot reach %1: %2.</source>
        <translation>Corvalen kann %1 nicht erreichen: %2.</translation>
    </message>
</context>
<context>
    <name>PhotoArguments</name>
    <message>
        <source>The photo &quot;%1&quot; was not found. Check its name and folder; nothing was sent.</source>
        <translation>Das Foto „%1“ wurde nicht gefunden. Prüfen Sie Namen und Ordner; nichts wurde gesendet.</translation>
    </message>
    <message>
        <source>The photo &quot;%1&quot; cannot be read: %2. Nothing was sent.</source>
        <translation>Das Foto „%1“ lässt sich nicht lesen: %2. Nichts wurde gesendet.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a JPEG, PNG or TIFF image. Give Corvalen photos, or one photo list file; nothing was sent.</source>
        <translation>„%1“ ist kein JPEG-, PNG- oder TIFF-Bild. Übergeben Sie Corvalen Fotos oder eine Fotolisten-Datei; nichts wurde gesendet.</translation>
    </message>
</context>
<context>
    <name>PhotoPreparer</name>
    <message>
        <source>Corvalen prepares JPEG, PNG and TIFF photos only.</source>
        <translation>Corvalen bereitet nur JPEG-, PNG- und TIFF-Fotos vor.</translation>
    </message>
    <message>
        <source>the image library (libvips) could not be started.</source>
        <translation>die Bildbibliothek (libvips) ließ sich nicht starten.</translation>
    </message>
    <message>
        <source>the file</source>
        <translation>die Datei</translation>
    </message>
    <message>
        <source>no reason given</source>
        <translation>ohne Angabe eines Grundes</translation>
    </message>
    <message>
        <source>a PDF document</source>
        <translation>ein PDF-Dokument</translation>
    </message>
    <message>
        <source>a GIF image</source>
        <translation>ein GIF-Bild</translation>
    </message>
    <message>
        <source>a BMP image</source>
        <translation>ein BMP-Bild</translation>
    </message>
    <message>
        <source>a Photoshop (PSD) image</source>
        <translation>ein Photoshop-Bild (PSD)</translation>
    </message>
    <message>
        <source>a WebP image</source>
        <translation>ein WebP-Bild</translation>
    </message>
    <message>
        <source>a HEIF image</source>
        <translation>ein HEIF-Bild</translation>
    </message>
    <message>
        <source>an AVIF image</source>
        <translation>ein AVIF-Bild</translation>
    </message>
    <message>
        <source>a JPEG 2000 image</source>
        <translation>ein JPEG-2000-Bild</translation>
    </message>
    <message>
        <source>a JPEG XL image</source>
        <translation>ein JPEG-XL-Bild</translation>
    </message>
    <message>
        <source>an OpenEXR image</source>
        <translation>ein OpenEXR-Bild</translation>
    </message>
    <message>
        <source>a FITS image</source>
        <translation>ein FITS-Bild</translation>
    </message>
    <message>
        <source>a Radiance HDR image</source>
        <translation>ein Radiance-HDR-Bild</translation>
    </message>
    <message>
        <source>an icon (ICO) file</source>
        <translation>eine Symboldatei (ICO)</translation>
    </message>
    <message>
        <source>a PNM image (PBM, PGM, PPM or PFM)</source>
        <translation>ein PNM-Bild (PBM, PGM, PPM oder PFM)</translation>
    </message>
    <message>
        <source>an SVG image</source>
        <translation>ein SVG-Bild</translation>
    </message>
    <message>
        <source>no temporary file could be made for the converted photo: %1.</source>
        <translation>für das umgewandelte Foto ließ sich keine temporäre Datei anlegen: %1.</translation>
    </message>
    <message>
        <source>the converted photo could not be written to a temporary file: %1.</source>
        <translation>das umgewandelte Foto ließ sich nicht in eine temporäre Datei schreiben: %1.</translation>
    </message>
    <message>
        <source>it is damaged: its %1 data could not be decoded whole (%2).</source>
        <translation>es ist beschädigt: seine %1-Daten ließen sich nicht vollständig dekodieren (%2).</translation>
    </message>
    <message>
        <source>it cannot be opened.</source>
        <translation>es lässt sich nicht öffnen.</translation>
    </message>
    <message>
        <source>it cannot be read as an image; %1</source>
        <translation>es lässt sich nicht als Bild lesen; %1</translation>
    </message>
    <message>
        <source>it is %1; %2</source>
        <translation>es ist %1; %2</translation>
    </message>
    <message>
        <source>it cannot be read as an image: its %1 data is damaged (%2).</source>
        <translation>es lässt sich nicht als Bild lesen: seine %1-Daten sind beschädigt (%2).</translation>
    </message>
    <message>
        <source>it claims %1 × %2 pixels; Corvalen converts photos of at most %3 megapixels.</source>
        <translation>es gibt %1 × %2 Pixel an; Corvalen wandelt Fotos mit höchstens %3 Megapixeln um.</translation>
    </message>
    <message>
        <source>its conversion was abandoned.</source>
        <translation>seine Umwandlung wurde abgebrochen.</translation>
    </message>
    <message>
        <source>it could not be converted to JPEG (%1).</source>
        <translation>es ließ sich nicht in JPEG umwandeln (%1).</translation>
    </message>
    <message>
        <source>the temporary file could not be emptied: %1.</source>
        <translation>die temporäre Datei ließ sich nicht leeren: %1.</translation>
    </message>
    <message>
        <source>even at JPEG quality %1 it is larger than the %2 bytes the service takes.</source>
        <translation>selbst mit JPEG-Qualität %1 ist es größer als die %2 Bytes, die der Dienst annimmt.</translation>
    </message>
    <message>
        <source>progressive JPEG</source>
        <translation>progressives JPEG</translation>
    </message>
    <message>
        <source>JPEG in several scans</source>
        <translation>JPEG in mehreren Scans</translation>
    </message>
    <message>
        <source>it is a %1 of %2 × %3 pixels, which takes about %4 MB of memory to decode; Corvalen decodes such JPEGs up to %5 MB. Save it as a baseline JPEG or as a TIFF and share it again.</source>
        <translation>es ist ein %1 mit %2 × %3 Pixeln, dessen Dekodierung etwa %4 MB Speicher braucht; Corvalen dekodiert solche JPEGs bis %5 MB. Speichern Sie es als Baseline-JPEG oder als TIFF und teilen Sie es erneut.</translation>
    </message>
</context>
<context>
    <name>PinterestApi</name>
    <message>
        <source>The %1 contains the text that separates the parts of the request (--%2) and cannot be sent.</source>
        <translation>Das Feld „%1“ enthält den Text, der die Teile der Anfrage trennt (--%2), und kann nicht gesendet werden.</translation>
    </message>
    <message>
        <source>%1 (HTTP status %2)</source>
        <translation>%1 (HTTP-Status %2)</translation>
    </message>
    <message>
        <source>The service did not accept the sign-in</source>
        <translation>Der Dienst hat die Anmeldung nicht angenommen</translation>
    </message>
    <message>
        <source>The service did not say who is signed in</source>
        <translation>Der Dienst hat nicht gesagt, wer angemeldet ist</translation>
    </message>
    <message>
        <source>The board was not found.</source>
        <translation>Die Pinnwand wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>board name</source>
        <translation>Name der Pinnwand</translation>
    </message>
    <message>
        <source>board description</source>
        <translation>Beschreibung der Pinnwand</translation>
    </message>
    <message>
        <source>the service refused it (HTTP status %1).</source>
        <translation>der Dienst hat sie abgelehnt (HTTP-Status %1).</translation>
    </message>
    <message>
        <source>board</source>
        <translation>Pinnwand</translation>
    </message>
    <message>
        <source>note</source>
        <translation>Notiz</translation>
    </message>
    <message>
        <source>file name</source>
        <translation>Dateiname</translation>
    </message>
    <message>
        <source>The service did not accept the photo (HTTP %1)</source>
        <translation>Der Dienst hat das Foto nicht angenommen (HTTP %1)</translation>
    </message>
    <message>
        <source>its reply carried no pin id</source>
        <translation>seine Antwort enthielt keine Pin-ID</translation>
    </message>
    <message>
        <source>its reply nests more than %1 levels deep, which no reply of the service does</source>
        <translation>seine Antwort ist mehr als %1 Ebenen tief verschachtelt, was keine Antwort des Dienstes tut</translation>
    </message>
    <message>
        <source>The service kept asking Corvalen to wait (too many requests) for more than %1 minutes in all; please try again later.</source>
        <translation>Der Dienst hat Corvalen insgesamt mehr als %1 Minuten lang warten lassen (zu viele Anfragen); bitte versuchen Sie es später erneut.</translation>
    </message>
    <message>
        <source>The service asks Corvalen to wait (too many requests); trying again in %1 s.</source>
        <translation>Der Dienst bittet Corvalen zu warten (zu viele Anfragen); neuer Versuch in %1 s.</translation>
    </message>
    <message>
        <source>The service did not list the boards</source>
        <translation>Der Dienst hat die Pinnwände nicht aufgelistet</translation>
    </message>
    <message>
        <source>The service listed more than %1 pages of boards; the board was not looked for further.</source>
        <translation>Der Dienst hat mehr als %1 Seiten mit Pinnwänden aufgelistet; die Pinnwand wurde nicht weiter gesucht.</translation>
    </message>
    <message>
        <source>the service refused it</source>
        <translation>der Dienst hat sie abgelehnt</translation>
    </message>
    <message>
        <source>The service did not accept the photo</source>
        <translation>Der Dienst hat das Foto nicht angenommen</translation>
    </message>
    <message>
        <source>The service did not renew the kept sign-in</source>
        <translation>Der Dienst hat die gespeicherte Anmeldung nicht erneuert</translation>
    </message>
    <message>
        <source>The service did not list the board&apos;s pins</source>
        <translation>Der Dienst hat die Pins der Pinnwand nicht aufgelistet</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Choose photos to share</source>
        <translation>Fotos zum Teilen auswählen</translation>
    </message>
    <message>
        <source>Photos (*.jpg *.jpeg *.jpe *.png *.tif *.tiff *.JPG *.JPEG *.JPE *.PNG *.TIF *.TIFF)</source>
        <translation>Fotos (*.jpg *.jpeg *.jpe *.png *.tif *.tiff *.JPG *.JPEG *.JPE *.PNG *.TIF *.TIFF)</translation>
    </message>
</context>
<context>
    <name>SecretServiceStore</name>
    <message>
        <source>the keyring gave no reason</source>
        <translation>der Schlüsselbund hat keinen Grund genannt</translation>
    </message>
    <message>
        <source>Keeping the sign-in needs the desktop&apos;s keyring (a Secret Service, such as GNOME Keyring or KWallet), and there is none on this desktop.</source>
        <translation>Um die Anmeldung zu speichern, braucht Corvalen den Schlüsselbund des Desktops (einen Secret Service wie GNOME Keyring oder KWallet), und auf diesem Desktop gibt es keinen.</translation>
    </message>
</context>
<context>
    <name>ServiceConfig</name>
    <message>
        <source>%1 is not a usable URL: &quot;%2&quot;. An https:// address is needed.</source>
        <translation>%1 ist keine verwendbare URL: „%2“. Eine https://-Adresse wird benötigt.</translation>
    </message>
    <message>
        <source>%1 must use https:// (plain http:// is allowed for this computer&apos;s own address only): &quot;%2&quot;.</source>
        <translation>%1 muss https:// verwenden (einfaches http:// ist nur für die eigene Adresse dieses Computers erlaubt): „%2“.</translation>
    </message>
    <message>
        <source>%1 must not carry a query or fragment: &quot;%2&quot;.</source>
        <translation>%1 darf keine Abfrage und kein Fragment enthalten: „%2“.</translation>
    </message>
    <message>
        <source>%1 must not carry a user name: &quot;%2&quot;.</source>
        <translation>%1 darf keinen Benutzernamen enthalten: „%2“.</translation>
    </message>
    <message>
        <source>The settings file %1 holds the client secret but others may read it (mode %2). Make it private: chmod 600 %1</source>
        <translation>Die Einstellungsdatei %1 enthält das Client-Geheimnis, ist aber für andere lesbar (Rechte %2). Machen Sie sie privat: chmod 600 %1</translation>
    </message>
    <message>
        <source>CORVALEN_API (or Api in the settings file) must be v1 or v5, not &quot;%1&quot;.</source>
        <translation>CORVALEN_API (oder Api in der Einstellungsdatei) muss v1 oder v5 sein, nicht „%1“.</translation>
    </message>
    <message>
        <source>The service&apos;s v5 API needs your own registered app: set CORVALEN_CLIENT_ID, CORVALEN_CLIENT_SECRET and CORVALEN_REDIRECT_URI (or ClientId, ClientSecret and RedirectUri in section [Service] of ~/.config/corvalen/corvalen.conf).</source>
        <translation>Die v5-API des Dienstes braucht Ihre eigene registrierte App: Setzen Sie CORVALEN_CLIENT_ID, CORVALEN_CLIENT_SECRET und CORVALEN_REDIRECT_URI (oder ClientId, ClientSecret und RedirectUri im Abschnitt [Service] von ~/.config/corvalen/corvalen.conf).</translation>
    </message>
    <message>
        <source>The redirect URI built into Corvalen</source>
        <translation>Die in Corvalen eingebaute Weiterleitungs-URI</translation>
    </message>
    <message>
        <source>%1 is needed.</source>
        <translation>%1 wird benötigt.</translation>
    </message>
    <message>
        <source>%1 must be one line of plain text.</source>
        <translation>%1 muss eine einzige Zeile einfachen Texts sein.</translation>
    </message>
    <message>
        <source>%1 must not begin or end with a blank.</source>
        <translation>%1 darf nicht mit einem Leerzeichen beginnen oder enden.</translation>
    </message>
    <message>
        <source>The redirect URI</source>
        <translation>Die Weiterleitungs-URI</translation>
    </message>
    <message>
        <source>The app id</source>
        <translation>Die App-ID</translation>
    </message>
    <message>
        <source>The app secret</source>
        <translation>Das App-Geheimnis</translation>
    </message>
</context>
<context>
    <name>SettingsFile</name>
    <message>
        <source>Corvalen could not make the folder %1: %2.</source>
        <translation>Corvalen konnte den Ordner %1 nicht anlegen: %2.</translation>
    </message>
    <message>
        <source>Corvalen could not use the folder %1: it is not a folder.</source>
        <translation>Corvalen konnte den Ordner %1 nicht verwenden: Er ist kein Ordner.</translation>
    </message>
    <message>
        <source>Corvalen could not make private the folder %1: %2.</source>
        <translation>Corvalen konnte den Ordner %1 nicht privat machen: %2.</translation>
    </message>
    <message>
        <source>Corvalen could not read %1: %2.</source>
        <translation>Corvalen konnte %1 nicht lesen: %2.</translation>
    </message>
    <message>
        <source>Corvalen will not replace %1: it is not a plain file. Move it away, or write the settings into it by hand.</source>
        <translation>Corvalen ersetzt %1 nicht: Es ist keine gewöhnliche Datei. Verschieben Sie es, oder tragen Sie die Einstellungen von Hand darin ein.</translation>
    </message>
    <message>
        <source>Corvalen will not rewrite %1: it is larger than a settings file can be.</source>
        <translation>Corvalen schreibt %1 nicht neu: Die Datei ist größer, als eine Einstellungsdatei sein kann.</translation>
    </message>
    <message>
        <source>Corvalen could not write a file in %1: %2.</source>
        <translation>Corvalen konnte in %1 keine Datei schreiben: %2.</translation>
    </message>
    <message>
        <source>Corvalen could not write %1: %2.</source>
        <translation>Corvalen konnte %1 nicht schreiben: %2.</translation>
    </message>
    <message>
        <source>Corvalen could not sync the folder %1: %2.</source>
        <translation>Corvalen konnte den Ordner %1 nicht synchronisieren: %2.</translation>
    </message>
    <message>
        <source>The setting %1 must be one line of text.</source>
        <translation>Die Einstellung %1 muss eine einzige Textzeile sein.</translation>
    </message>
</context>
<context>
    <name>ShareCommand</name>
    <message>
        <source>no file is named.</source>
        <translation>es ist keine Datei genannt.</translation>
    </message>
    <message>
        <source>Log In, Please.</source>
        <translation>Bitte melden Sie sich an.</translation>
    </message>
    <message>
        <source>The board &quot;%1&quot; could not be found or created: %2</source>
        <translation>Die Pinnwand „%1“ ließ sich weder finden noch anlegen: %2</translation>
    </message>
    <message>
        <source>Corvalen was started without a photo list.</source>
        <translation>Corvalen wurde ohne Fotoliste gestartet.</translation>
    </message>
    <message>
        <source>The photo list &quot;%1&quot; does not exist.</source>
        <translation>Die Fotoliste „%1“ existiert nicht.</translation>
    </message>
    <message>
        <source>The photo list &quot;%1&quot; has an invalid PhotoNumber.</source>
        <translation>Die Fotoliste „%1“ hat eine ungültige PhotoNumber.</translation>
    </message>
    <message>
        <source>The photo list &quot;%1&quot; names no photos (PhotoNumber is missing or 0).</source>
        <translation>Die Fotoliste „%1“ nennt keine Fotos (PhotoNumber fehlt oder ist 0).</translation>
    </message>
    <message>
        <source>not sent, since the batch stopped at %1.</source>
        <translation>nicht gesendet, da der Stapel bei %1 angehalten hat.</translation>
    </message>
    <message>
        <source>PhotoFileName%1 is missing from the photo list.</source>
        <translation>PhotoFileName%1 fehlt in der Fotoliste.</translation>
    </message>
    <message>
        <source>Not every photo could be pinned:</source>
        <translation>Nicht jedes Foto konnte gepinnt werden:</translation>
    </message>
    <message>
        <source>%1 more entries of the list after these were not sent.</source>
        <translation>%1 weitere Einträge der Liste nach diesen wurden nicht gesendet.</translation>
    </message>
    <message>
        <source>The service asks you to sign in again. Photos already pinned stay on the board; once you have signed in, the rest are sent.</source>
        <translation>Der Dienst bittet Sie, sich erneut anzumelden. Bereits gepinnte Fotos bleiben auf der Pinnwand; sobald Sie angemeldet sind, wird der Rest gesendet.</translation>
    </message>
    <message>
        <source>Photos already pinned stay on the board; press Share to try the rest again.</source>
        <translation>Bereits gepinnte Fotos bleiben auf der Pinnwand; drücken Sie „Teilen“, um den Rest erneut zu versuchen.</translation>
    </message>
    <message>
        <source>pinned (found on the board)</source>
        <translation>gepinnt (auf der Pinnwand gefunden)</translation>
    </message>
    <message>
        <source>%1 Corvalen looks for it on the board before it sends it again.</source>
        <translation>%1 Bevor Corvalen das Foto erneut sendet, sucht es danach auf der Pinnwand.</translation>
    </message>
    <message>
        <source>it was sent, but no reply told whether it was pinned, and the board could not be read to see: %1</source>
        <translation>es wurde gesendet, aber keine Antwort sagte, ob es gepinnt wurde, und die Pinnwand ließ sich zum Nachsehen nicht lesen: %1</translation>
    </message>
    <message>
        <source>it was sent, but no reply told whether it was pinned, and the board holds more pins than Corvalen reads, so it was not sent again, lest it be pinned twice. Look for it on the board.</source>
        <translation>es wurde gesendet, aber keine Antwort sagte, ob es gepinnt wurde, und die Pinnwand enthält mehr Pins, als Corvalen liest; daher wurde es nicht erneut gesendet, damit es nicht doppelt gepinnt wird. Suchen Sie es auf der Pinnwand.</translation>
    </message>
    <message>
        <source>Every photo is on the board. The service&apos;s reply to these was lost on the way, so Corvalen looked on the board and found them there rather than pin them twice:</source>
        <translation>Alle Fotos sind auf der Pinnwand. Die Antwort des Dienstes auf diese ging unterwegs verloren; daher hat Corvalen auf der Pinnwand nachgesehen und sie dort gefunden, statt sie doppelt zu pinnen:</translation>
    </message>
</context>
<context>
    <name>ShareController</name>
    <message>
        <source>Log In, Please.</source>
        <translation>Bitte melden Sie sich an.</translation>
    </message>
</context>
<context>
    <name>SignInFlow</name>
    <message>
        <source>You did not allow Corvalen to use your account, so it cannot pin your photos. Sign in again and allow it to go on.</source>
        <translation>Sie haben Corvalen die Nutzung Ihres Kontos nicht erlaubt, daher kann es Ihre Fotos nicht pinnen. Melden Sie sich erneut an und erlauben Sie es, um fortzufahren.</translation>
    </message>
    <message>
        <source>The service ended the sign-in without signing you in (%1). Sign in again to go on.</source>
        <translation>Der Dienst hat die Anmeldung beendet, ohne Sie anzumelden (%1). Melden Sie sich erneut an, um fortzufahren.</translation>
    </message>
    <message>
        <source>no reason given</source>
        <translation>kein Grund angegeben</translation>
    </message>
</context>
<context>
    <name>SingleInstance</name>
    <message>
        <source>is owned by user %1, not by you (user %2)</source>
        <translation>gehört Benutzer %1, nicht Ihnen (Benutzer %2)</translation>
    </message>
    <message>
        <source>is a symbolic link</source>
        <translation>ist ein symbolischer Link</translation>
    </message>
    <message>
        <source>is not a folder</source>
        <translation>ist kein Ordner</translation>
    </message>
    <message>
        <source>cannot be opened: %1</source>
        <translation>lässt sich nicht öffnen: %1</translation>
    </message>
    <message>
        <source>cannot be created: %1</source>
        <translation>lässt sich nicht anlegen: %1</translation>
    </message>
    <message>
        <source>has mode %1, must be 0700</source>
        <translation>hat die Rechte %1, muss 0700 haben</translation>
    </message>
    <message>
        <source>holds a lock file that cannot be opened: %1</source>
        <translation>enthält eine Sperrdatei, die sich nicht öffnen lässt: %1</translation>
    </message>
    <message>
        <source>holds a lock file that cannot be locked: %1</source>
        <translation>enthält eine Sperrdatei, die sich nicht sperren lässt: %1</translation>
    </message>
</context>
<context>
    <name>Template132</name>
    <message>
        <source>Sharing</source>
        <translation>Teilen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>Template134</name>
    <message>
        <source>Corvalen</source>
        <translation>Corvalen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>Template902</name>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Teilen</translation>
    </message>
</context>
<context>
    <name>ZudadAV</name>
    <message>
        <source>Share your scans on Pinterest</source>
        <translation>Teilen Sie Ihre Scans auf Pinterest</translation>
    </message>
    <message>
        <source>Uploading your photos to the board “Brevan Quillo”…</source>
        <translation>Ihre Fotos werden auf die Pinnwand „Brevan Quillo“ hochgeladen…</translation>
    </message>
</context>
</TS>
