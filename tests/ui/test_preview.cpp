// The preview pane, the thumbnails and "Save picture as PNG...", on the real
// window with small paks written byte by byte.
#include "frame/findresults.h"
#include "frame/previewpane.h"
#include "models/findresultsmodel.h"
#include "previewfixtures.h"
#include "session/previewloader.h"
#include "windowfixture.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

namespace fx = previewfixtures;
using testutil::B;
using Kind = PreviewContent::Kind;

namespace {

constexpr char kEntities[] = "{\n\"classname\" \"worldspawn\"\n}\n";

// A version-29 map whose entities lie past its first 8 KiB, behind another
// lump: the pane must fetch them apart from the header.
fx::Bytes FarBsp()
{
    fx::Bytes b = fx::Bsp(29, kEntities);
    const uint32_t at = uint32_t(b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24);
    b.insert(b.begin() + at, 8192, uint8_t(0xEE));
    fx::Set32(b, 4, at + 8192);
    for (size_t i = 1; i < 15; ++i)
        fx::Set32(b, 4 + i * 8, uint32_t(b.size()));
    return b;
}

fx::Bytes PngBytes()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return fx::Bytes(out.begin(), out.end());
}

// A PNG cut short after its header: the size reads, the pixels do not.
fx::Bytes CutPng()
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor(1, 2, 3));
    for (int y = 0; y < 64; ++y)
        image.setPixel(y, y, qRgb(y * 4, 0, 255 - y));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return fx::Bytes(out.begin(), out.begin() + 60);
}

// A map whose entities lump is said to lie past its end.
fx::Bytes OutsideBsp()
{
    fx::Bytes b = fx::Bsp(29, kEntities);
    fx::Set32(b, 4, 1 << 20);
    return b;
}

// A texture header of 8192 x 8192: too large with its levels.
fx::Bytes LargeWal()
{
    fx::Bytes b = fx::Wal(8, 4);
    fx::Set32(b, 32, 8192);
    fx::Set32(b, 36, 8192);
    return b;
}

testutil::PakBuilder PreviewPak()
{
    testutil::PakBuilder p;
    p.Stored("pics/colormap.pcx", fx::Pcx(4, 2, 1))
        .Stored("a.wal", fx::Wal(8, 4))
        .Stored("b.wal", fx::PalWal(8, 4))
        .Stored("c.png", PngBytes())
        .Stored("d.tga", fx::Tga(2, 4, 2, 32, true))
        .Stored("s.wav", fx::Wav(1, 16, 11025, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x10, 0x00}))
        .Stored("m.bsp", FarBsp())
        .Stored("readme.txt", "first line\nsecond line\n")
        .Stored("data.bin", B(std::string("\x01\x02Hi\x00\xff", 6)))
        .Stored("broken.wal", B("short"))
        .Stored("big.txt", std::string(3 << 20, 'x'))
        .Stored("bad.pal", B("too short for a palette"))
        .Stored("empty.txt", "")
        .Stored("cut.png", CutPng())
        .Stored("outside.bsp", OutsideBsp())
        .Stored("large.wal", LargeWal())
        .Stored("pics/a-palette-with-a-long-name-for-the-box.pcx", fx::Pcx(4, 2, 1));
    // A picture that claims 300 MiB unpacked: shown as a note, never read.
    p.Packed("huge.tga", B("0123456789"), 300 << 20);
    return p;
}

QRgb Rgb(int R, int G, int B)
{
    return qRgb(R, G, B);
}

// The colour TestPalette gives index I.
QRgb TestColour(int I)
{
    return Rgb(I, 255 - I, I / 2);
}

} // namespace

class TestPreview : public QObject {
    Q_OBJECT
private slots:
    void paneShowsEachKind();
    void paletteBoxAndMipLevels();
    void paneEmptyForFoldersAndSeveralItems();
    void newerSelectionCancelsOlder();
    void paneShownAndWidthKeptInSettings();
    void savePictureAsPng();
    void saveSeveralPicturesReportsEachFailure();
    void thumbnailsInIconStyleDroppedWithPak();
    void thumbnailsDecodeOnlyWhatTheyShow();
    void paneAtItsDefaultWidth();
    void paneTexts();
    void playWithoutSoundOutput();
};

namespace {

struct PreviewWindow : Window {
    PreviewWindow()
    {
        OpenPak(PreviewPak());
        Main->resize(1000, 600);
    }
    TPreviewPane& Pane() const { return *Child<TPreviewPane>("PreviewPane"); }
    TPictureView& Picture() const { return *Child<TPictureView>("PreviewPicture"); }
    // Selects the item Caption and waits until the pane shows it.
    const PreviewContent& Show(const char* Caption)
    {
        Select({Caption});
        const QByteArray name(Caption);
        if (!QTest::qWaitFor([&] { return Pane().Content().Name == name; }, 5000))
            qWarning("the pane did not show %s", Caption);
        return Pane().Content();
    }
};

} // namespace

void TestPreview::paneShowsEachKind()
{
    PreviewWindow w;
    QVERIFY(w.Acts().Preview1->isChecked());
    QVERIFY(w.Main->PreviewVisible());

    // Pictures: fitted, at most 4x, with size, format and depth under them.
    const PreviewContent& wal = w.Show("a.wal");
    QCOMPARE(wal.kind, Kind::Picture);
    QCOMPARE(w.Picture().Image().size(), QSize(8, 4));
    QVERIFY(w.Pane().Info().startsWith("8 x 4, WAL"));
    QVERIFY(w.Pane().Info().contains("8-bit colour"));
    QVERIFY(w.Picture().Scale() > 0 && w.Picture().Scale() <= 4.0);

    const PreviewContent& tga = w.Show("d.tga");
    QCOMPARE(tga.kind, Kind::Picture);
    QVERIFY(tga.HasAlpha);
    QVERIFY(w.Pane().Info().contains("32-bit colour"));

    const PreviewContent& png = w.Show("c.png");
    QCOMPARE(png.kind, Kind::Picture);
    QCOMPARE(png.Levels.front().pixel(2, 1), Rgb(10, 20, 30));
    // What the file holds, not the 32 bits a pixel Qt's reader gives.
    QCOMPARE(w.Pane().Info(), QString("3 x 2, PNG, 24-bit colour"));

    // A sound: its waveform and numbers; Play hands the samples to the player.
    const PreviewContent& wav = w.Show("s.wav");
    QCOMPARE(wav.kind, Kind::Sound);
    QCOMPARE(w.Pane().Info(), QString("0.00 s, 11025 Hz, mono, 16-bit"));
    QCOMPARE(w.Child<TWaveView>("PreviewWave")->Envelope().size(), size_t(4));
    QCOMPARE(w.Child<TWaveView>("PreviewWave")->Envelope()[0], std::make_pair(int16_t(-32768), int16_t(-32768)));
    QCOMPARE(w.Child<TWaveView>("PreviewWave")->Envelope()[1], std::make_pair(int16_t(32767), int16_t(32767)));
    w.Child<QPushButton>("PreviewPlay")->click();
    QCOMPARE(w.Player.StartedFormats, QStringList({"11025/1"}));
    QCOMPARE(w.Player.Started.front(), QByteArray("\x00\x80\xff\x7f\x00\x00\x10\x00", 8));
    const int stops = w.Player.Stops;
    w.Child<QPushButton>("PreviewStop")->click();
    QCOMPARE(w.Player.Stops, stops + 1);

    // A map: the lump table, and the entities from past the header.
    const PreviewContent& map = w.Show("m.bsp");
    QCOMPARE(map.kind, Kind::Map);
    auto* lumps = w.Child<QTableWidget>("PreviewLumps");
    QCOMPARE(lumps->rowCount(), 15);
    QCOMPARE(lumps->item(0, 0)->text(), QString("entities"));
    QCOMPARE(w.Child<TCodeView>("PreviewEntities")->toPlainText(), QString(kEntities));
    QCOMPARE(w.Pane().Info(), QString("Map version 29, 15 lumps"));

    const PreviewContent& text = w.Show("readme.txt");
    QCOMPARE(text.kind, Kind::Text);
    QCOMPARE(w.Child<TCodeView>("PreviewText")->toPlainText(), QString("first line\nsecond line\n"));
    QVERIFY(w.Child<TCodeView>("PreviewText")->isReadOnly());

    const PreviewContent& hex = w.Show("data.bin");
    QCOMPARE(hex.kind, Kind::Hex);
    QVERIFY(w.Child<QPlainTextEdit>("PreviewHex")->toPlainText().startsWith("00000000  01 02 48 69 00 ff"));

    // Long text: the first 1 MiB only, and a note.
    const PreviewContent& big = w.Show("big.txt");
    QCOMPARE(big.kind, Kind::Text);
    QCOMPARE(big.Text.size(), 1 << 20);
    QCOMPARE(w.Pane().Note(), QString("Only the first 1 MiB of 3.0 MiB is shown."));

    // Hostile or huge entries: a note, and nothing decoded.
    const PreviewContent& broken = w.Show("broken.wal");
    QCOMPARE(broken.kind, Kind::Note);
    QVERIFY(w.Pane().Note().startsWith("Cannot show this picture"));
    const PreviewContent& huge = w.Show("huge.tga");
    QCOMPARE(huge.kind, Kind::Note);
    QVERIFY2(w.Pane().Note().contains("300.0 MiB"), qPrintable(w.Pane().Note()));
    QVERIFY(w.Prompt.Errors.isEmpty());
}

void TestPreview::paletteBoxAndMipLevels()
{
    PreviewWindow w;
    // Without a palette of its own the texture starts at the pak's colour map.
    w.Show("a.wal");
    auto* box = w.Child<QComboBox>("PreviewPalette");
    QVERIFY(box->isVisibleTo(&w.Pane()));
    QCOMPARE(box->currentText(), QString("pics/colormap.pcx"));
    QCOMPARE(box->itemText(0), QString("Grey ramp"));
    QCOMPARE(w.Picture().Image().pixel(1, 1), TestColour(9));

    // Another palette decodes the texture again, and is kept for the pak.
    box->activated(0);
    QTRY_COMPARE(w.Picture().Image().pixel(1, 1), Rgb(9, 9, 9));
    w.Show("readme.txt");
    w.Show("a.wal");
    QCOMPARE(box->currentText(), QString("Grey ramp"));
    QCOMPARE(w.Picture().Image().pixel(1, 1), Rgb(9, 9, 9));

    // The level control steps through the four levels.
    auto* level = w.Child<QSpinBox>("PreviewLevel");
    QCOMPARE(level->maximum(), 3);
    level->setValue(1);
    QCOMPARE(w.Picture().Image().size(), QSize(4, 2));
    QCOMPARE(w.Pane().Level(), 1);
    QVERIFY(w.Pane().Info().contains("Level 1 of 4: 4 x 2"));

    // A palette entry that does not decode: the grey ramp, and a note.
    box->activated(box->findText("bad.pal"));
    QTRY_VERIFY(w.Pane().Note().contains("bad.pal could not be read"));
    QCOMPARE(w.Picture().Image().pixel(1, 1), Rgb(9, 9, 9));

    // A texture with its own palette offers no palette box.
    w.Show("b.wal");
    QVERIFY(!box->isVisibleTo(&w.Pane()));
    QCOMPARE(w.Picture().Image().pixel(1, 1), TestColour(9));
    QCOMPARE(w.Pane().Content().Levels.size(), 4);
}

void TestPreview::paneEmptyForFoldersAndSeveralItems()
{
    PreviewWindow w;
    w.Show("a.wal");
    w.Select({"a.wal", "b.wal"});
    QTRY_COMPARE(w.Pane().Content().kind, Kind::Empty);
    w.Show("readme.txt");
    w.Select({"pics"});
    QTRY_COMPARE(w.Pane().Content().kind, Kind::Empty);
    QVERIFY(w.Pane().Info().isEmpty());
    // Hidden, the pane asks for nothing.
    w.Acts().Preview1->trigger();
    QVERIFY(!w.Main->PreviewVisible());
    w.Select({"a.wal"});
    QTest::qWait(50);
    QCOMPARE(w.Pane().Content().kind, Kind::Empty);
}

void TestPreview::newerSelectionCancelsOlder()
{
    PreviewWindow w;
    PreviewLoader& loader = w.Session().Previews();
    QSignalSpy shown(&loader, &PreviewLoader::Shown);
    for (int i = 0; i < 20; ++i)
        loader.Show(i % 2 ? "a.wal" : "m.bsp");
    loader.Show("readme.txt");
    QTRY_COMPARE(w.Pane().Content().Name, QByteArray("readme.txt"));
    QTest::qWait(50);
    // Nothing overtaken was shown, before or after.
    QCOMPARE(shown.size(), 1);
}

void TestPreview::paneShownAndWidthKeptInSettings()
{
    testutil::TempDir dir;
    const QString ini = QString::fromStdString(dir / "varnex.ini");
    {
        Window w(ini);
        w.Main->close();
    }
    // A file that never had the pane changed keeps the keys it had.
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().contains("Preview"));
    f.close();
    {
        Window w(ini);
        w.Acts().Preview1->trigger();
        QVERIFY(!w.Acts().Preview1->isChecked());
        QVERIFY(!w.Main->PreviewVisible());
        w.Main->close();
    }
    {
        Window w(ini);
        QVERIFY(!w.Main->PreviewVisible());
        w.Acts().Preview1->trigger();
        w.Main->show();
        auto* splitter = w.Child<QSplitter>("Splitter1");
        // The user drags the pane wider.
        const QList<int> sizes = splitter->sizes();
        splitter->setSizes({sizes[0], sizes[1] - 60, sizes[2] + 60});
        emit splitter->splitterMoved(0, 1);
        QCOMPARE(w.Session().Options().PreviewWidth, sizes[2] + 60);
        w.Main->close();
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("Preview=1"));
    QVERIFY(text.contains("PreviewWidth="));
    f.close();
    Window w(ini);
    w.Main->show();
    QCOMPARE(w.Child<QSplitter>("Splitter1")->sizes().value(2), Settings::Read(ini).PreviewWidth);
}

void TestPreview::savePictureAsPng()
{
    PreviewWindow w;
    // Level and palette as the pane shows them.
    w.Show("a.wal");
    w.Child<QSpinBox>("PreviewLevel")->setValue(1);
    // The first dialog opens beside the pak and suggests the entry's name.
    const QString pakFolder = QString::fromStdString(w.Dir.Path());
    QVERIFY(QDir().mkpath(pakFolder + "/shots"));
    const QString out = pakFolder + "/shots/level1.png";
    w.Prompt.FileAnswers.enqueue(out);
    w.Acts().SavePictureAsPng1->trigger();
    QCOMPARE(w.Prompt.FileDialogs.last(),
             "save|Save picture as PNG|PNG pictures (*.png)|*.png|.png>" + pakFolder + "/a.png");
    QImage saved(out);
    QCOMPARE(saved.size(), QSize(4, 2));
    QVERIFY(!saved.hasAlphaChannel());
    // Level 1's index at (1, 1) is 1 + 1 * 4 + 64.
    QCOMPARE(saved.pixel(1, 1), TestColour(69));
    QVERIFY(w.Prompt.Errors.isEmpty());

    // A picture that cannot be decoded leaves the file there as it was.
    const QString kept = QString::fromStdString(w.Dir / "kept.png");
    QFile old(kept);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old bytes");
    old.close();
    w.Show("broken.wal");
    w.Prompt.FileAnswers.enqueue(kept);
    w.Acts().SavePictureAsPng1->trigger();
    // The next opens where the last picture went.
    QCOMPARE(w.Prompt.FileDialogs.last(),
             "save|Save picture as PNG|PNG pictures (*.png)|*.png|.png>" + pakFolder + "/shots/broken.png");
    QCOMPARE(w.Prompt.Errors.size(), 1);
    // Told as a save that failed, not as a picture the pane cannot show.
    QVERIFY2(w.Prompt.Errors.first().contains("broken.wal: not a WAL texture: "), qPrintable(w.Prompt.Errors.first()));
    QVERIFY(!w.Prompt.Errors.first().contains("show"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old bytes"));

    // The results of Find in pak save their pictures too, at the first level.
    w.Main->ShowFindResults("a.wal", false);
    TFindResults& results = *w.Main->FindResults();
    QCOMPARE(results.Model()->rowCount(), 1);
    results.View()->selectionModel()->clearSelection();
    QVERIFY(!results.FindSavePngBtn->isEnabled());
    results.View()->selectionModel()->select(results.Model()->index(0, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY(results.FindSavePngBtn->isEnabled());
    const QString level0 = QString::fromStdString(w.Dir / "level0.png");
    w.Prompt.FileAnswers.enqueue(level0);
    results.FindSavePngBtn->click();
    QCOMPARE(QImage(level0).size(), QSize(8, 4));
    QCOMPARE(w.Prompt.Errors.size(), 1);
}

void TestPreview::saveSeveralPicturesReportsEachFailure()
{
    PreviewWindow w;
    const QString folder = QString::fromStdString(w.Dir / "out");
    QVERIFY(QDir().mkpath(folder));
    // Offered while a picture is among the items.
    w.Select({"readme.txt"});
    QCOMPARE(w.Main->ChoosePopupMenu(), w.Child<QMenu>("FilePopupMenu"));
    QVERIFY(!w.Acts().SavePictureAsPng1->isEnabled());
    w.Select({"a.wal", "d.tga", "readme.txt", "broken.wal"});
    QCOMPARE(w.Main->ChoosePopupMenu(), w.Child<QMenu>("MultiPopupMenu1"));
    QVERIFY(w.Acts().SavePictureAsPng1->isEnabled());
    w.Prompt.FileAnswers.enqueue(folder);
    w.Acts().SavePictureAsPng1->trigger();
    QCOMPARE(w.Prompt.FileDialogs.last(), "folder|Save pictures as PNG>" + QString::fromStdString(w.Dir.Path()));
    QCOMPARE(QImage(folder + "/a.png").pixel(1, 1), TestColour(9));
    const QImage tga(folder + "/d.png");
    QCOMPARE(tga.size(), QSize(4, 2));
    QVERIFY(tga.hasAlphaChannel());
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList({"a.png", "d.png"}));
    // One box names both pictures that were not written, and why.
    QCOMPARE(w.Prompt.Errors.size(), 1);
    const QString box = w.Prompt.Errors.first();
    QVERIFY2(box.startsWith("2 pictures were not saved as PNG:"), qPrintable(box));
    QVERIFY(box.contains("readme.txt: not a picture Varnex can decode"));
    QVERIFY(box.contains("broken.wal: not a WAL texture"));
}

void TestPreview::thumbnailsInIconStyleDroppedWithPak()
{
    PreviewWindow w;
    PreviewLoader& loader = w.Session().Previews();
    w.Main->show();
    QCOMPARE(loader.ThumbnailsCached(), 0);  // not in the list style
    w.Acts().Icon1->trigger();
    // Four of the six pictures decode; the broken and the huge ones do not.
    QTRY_COMPARE(loader.ThumbnailsCached(), 4);
    const QImage thumb = loader.Thumbnail("a.wal", 32);
    QCOMPARE(thumb.size(), QSize(8, 4));  // never enlarged
    QCOMPARE(thumb.pixel(1, 1), TestColour(9));
    w.OpenPath(w.PakPath());
    QCOMPARE(loader.ThumbnailsCached(), 0);
}

// A thumbnail never holds a large picture whole: a texture gives its
// smallest level that is large enough, a packed TGA is scaled down as its
// rows come, a JPEG is scaled by its reader.
void TestPreview::thumbnailsDecodeOnlyWhatTheyShow()
{
    // 4096 x 2048, 32-bit, from the top: red above, blue below, in runs.
    fx::Bytes tga = fx::Tga(10, 1, 1, 32, true);
    tga.resize(18);
    fx::Set32(tga, 12, 4096 | 2048u << 16);
    for (int n = 0; n < 4096 * 2048 / 128; ++n)
        tga.insert(tga.end(), {0xFF, uint8_t(n < 4096 * 1024 / 128 ? 0 : 255), 0, uint8_t(n < 4096 * 1024 / 128 ? 255 : 0), 255});
    QImage big(2048, 1024, QImage::Format_RGB32);
    big.fill(QColor(0, 200, 0));
    QByteArray jpg;
    QBuffer buffer(&jpg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(big.save(&buffer, "JPG"));
    testutil::PakBuilder pak;
    pak.Stored("big.wal", fx::PalWal(512, 256)).Stored("big.tga", tga).Stored("big.jpg", fx::Bytes(jpg.begin(), jpg.end()));
    Window w;
    w.OpenPak(pak);
    PreviewLoader& loader = w.Session().Previews();
    const auto grey = [] { return pakpreview::GreyRamp(); };

    auto wal = DecodePreview(*loader.Source("big.wal"), grey, {}, 32);
    QVERIFY(wal && wal->kind == Kind::Picture);
    QCOMPARE(wal->Levels.size(), 1);
    QCOMPARE(wal->Levels[0].size(), QSize(32, 16));  // level 4
    QCOMPARE(wal->Levels[0].pixel(1, 1), TestColour(fx::IndexAt(1, 1, 32, 4)));

    auto thumb = DecodePreview(*loader.Source("big.tga"), grey, {}, 64);
    QVERIFY(thumb && thumb->kind == Kind::Picture);
    QCOMPARE(thumb->Levels.size(), 1);
    QCOMPARE(thumb->Levels[0].size(), QSize(64, 32));
    QCOMPARE(thumb->Levels[0].pixel(10, 5), qRgba(255, 0, 0, 255));
    QCOMPARE(thumb->Levels[0].pixel(50, 25), qRgba(0, 0, 255, 255));

    auto photo = DecodePreview(*loader.Source("big.jpg"), grey, {}, 64);
    QVERIFY(photo && photo->kind == Kind::Picture);
    QCOMPARE(photo->Levels[0].size(), QSize(64, 32));

    // The pane still gets every level at full size.
    auto pane = DecodePreview(*loader.Source("big.wal"), grey);
    QCOMPARE(pane->Levels.size(), 10);
    QCOMPARE(pane->Levels[0].size(), QSize(512, 256));
}

void TestPreview::paneAtItsDefaultWidth()
{
    // The window as it first opens, nothing selected: the pane says what it
    // is for.
    Window w;
    w.OpenPak(PreviewPak());
    w.Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.Main.get()));
    auto* splitter = w.Child<QSplitter>("Splitter1");
    QCOMPARE(splitter->sizes().value(2), TPreviewPane::DefaultWidth());
    auto& pane = *w.Child<TPreviewPane>("PreviewPane");
    QCOMPARE(pane.Hint(), QString("Select a file to preview it"));
    auto show = [&](const char* Caption) {
        w.Select({Caption});
        QVERIFY(QTest::qWaitFor([&] { return pane.Content().Name == QByteArray(Caption); }, 5000));
        QVERIFY(pane.Hint().isEmpty());
    };

    // The hex view: 8 bytes a line, none cut off; 16 once the pane is wide.
    show("data.bin");
    auto* hex = w.Child<QPlainTextEdit>("PreviewHex");
    QTRY_COMPARE(pane.HexBytesPerLine(), 8);
    QCOMPARE(hex->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(hex->toPlainText(), QString("00000000  01 02 48 69 00 ff        |..Hi..|"));
    w.Main->resize(w.Main->width() + 400, w.Main->height());
    splitter->setSizes({169, 590, TPreviewPane::DefaultWidth() + 400});
    QTRY_COMPARE(pane.HexBytesPerLine(), 16);
    QVERIFY(hex->toPlainText().startsWith("00000000  01 02 48 69 00 ff"));
    QCOMPARE(hex->horizontalScrollBar()->maximum(), 0);
    splitter->setSizes({169, 990, TPreviewPane::DefaultWidth()});
    QTRY_COMPARE(pane.HexBytesPerLine(), 8);

    // The palette box: a name too long for it is cut in the middle, and the
    // tooltip has it whole.
    show("a.wal");
    auto* box = w.Child<TPaletteBox>("PreviewPalette");
    QCOMPARE(box->ShownText(), QString("pics/colormap.pcx"));
    QCOMPARE(box->toolTip(), QString("pics/colormap.pcx"));
    const QString longName = "pics/a-palette-with-a-long-name-for-the-box.pcx";
    box->setCurrentIndex(box->findText(longName));
    QCOMPARE(box->toolTip(), longName);
    const QString shown = box->ShownText();
    QVERIFY2(shown.contains(QChar(0x2026)) && shown.startsWith("pics/") && shown.endsWith(".pcx"), qPrintable(shown));

    // The map's lump table shows every lump without scrolling.
    show("m.bsp");
    auto* lumps = w.Child<QTableWidget>("PreviewLumps");
    QVERIFY(lumps->isVisible());
    QTRY_COMPARE(lumps->verticalScrollBar()->maximum(), 0);
    QCOMPARE(lumps->rowCount(), 15);

    // Nothing selected again: the hint is back.
    w.Select({});
    QTRY_COMPARE(pane.Hint(), QString("Select a file to preview it"));
}

void TestPreview::paneTexts()
{
    PreviewWindow w;
    w.Show("empty.txt");
    QCOMPARE(w.Pane().Info(), QString("Empty file"));

    // A picture cut short names the entry and says what is wrong with it.
    const PreviewContent& cut = w.Show("cut.png");
    QCOMPARE(cut.kind, Kind::Note);
    QCOMPARE(w.Pane().Note(), QString("The picture cut.png is damaged or truncated: its PNG data cannot be read."));

    // A texture too large is no fault of the texture: how large it is.
    w.Show("large.wal");
    QCOMPARE(w.Pane().Note(), QString("Too large to show: the texture is 8192 x 8192 pixels, 85 megapixels with its "
                                      "mip levels, more than the 64 megapixels that can be shown."));

    // The decoders' reasons read as sentences.
    const PreviewContent& map = w.Show("outside.bsp");
    QCOMPARE(map.kind, Kind::Map);
    QCOMPARE(w.Pane().Note(), QString("The entities lump lies outside the entry."));
    w.Show("broken.wal");
    QVERIFY2(w.Pane().Note().startsWith("Cannot show this picture: not a WAL texture: "), qPrintable(w.Pane().Note()));
}

void TestPreview::playWithoutSoundOutput()
{
    PreviewWindow w;
    w.Player.HasOutput = false;
    w.Show("s.wav");
    w.Child<QPushButton>("PreviewPlay")->click();
    QCOMPARE(w.LogLines().last(), QString("No sound output is available for 11025 Hz mono: the sound is not played."));
    // With an output, nothing is said.
    w.Player.HasOutput = true;
    const qsizetype lines = w.LogLines().size();
    w.Child<QPushButton>("PreviewPlay")->click();
    QCOMPARE(w.LogLines().size(), lines);
}

QTEST_MAIN(TestPreview)
#include "test_preview.moc"
