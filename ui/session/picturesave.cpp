// The session's commands of the preview: a sound played from memory, and
// pictures saved as PNG files.
#include "session/paksession.h"

#include "platform/displayname.h"
#include "platform/prompter.h"
#include "platform/viewer.h"
#include "session/previewloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QSet>

#include <cstring>

void PakSession::PlaySound(const pakpreview::Sound& Sound)
{
    const QByteArray pcm(reinterpret_cast<const char*>(Sound.Samples.data()),
                         qsizetype(Sound.Samples.size() * sizeof(int16_t)));
    if (!player_.Start(pcm, int(Sound.Rate), Sound.Channels))
        Log(QString("No sound output is available for %1 Hz %2: the sound is not played.")
                .arg(Sound.Rate)
                .arg(Sound.Channels == 1 ? "mono" : "stereo"));
}

void PakSession::StopSound()
{
    player_.Stop();
}

namespace {

// The file a picture is written to in a folder: its name's last level with
// ".png" for its extension, read as the file system's encoding, with every
// separator and NUL made "_" so it stays one name in that folder.
QString PngLeaf(const QByteArray& FullName)
{
    QByteArray leaf = FullName.mid(FullName.lastIndexOf('/') + 1);
    const qsizetype dot = leaf.lastIndexOf('.');
    if (dot > 0)
        leaf.truncate(dot);
    QString name = QFile::decodeName(leaf);
    for (QChar& c : name)
        if (c == QLatin1Char('\\') || c == QChar(0))
            c = QLatin1Char('_');
    if (name.isEmpty() || name == "." || name == "..")
        name = "_" + name;
    return name + ".png";
}

// The pane's note on a picture it cannot show, as the reason it was not
// saved: the pane's lead ("Cannot show this picture") would tell of showing.
QString SaveReason(QString Note)
{
    const QString lead = "Cannot show this picture: ";
    if (Note.startsWith(lead))
        Note.remove(0, lead.size());
    if (Note.endsWith('.'))
        Note.chop(1);
    return Note;
}

// Writes Image as a PNG at Path: into a new file beside it, renamed over
// Path only once it is whole, so a failure leaves what was there. An empty
// result means written.
QString WritePng(const QImage& Image, const QString& Path)
{
    QSaveFile file(Path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QImageWriter writer(&file, "png");
    if (!writer.write(Image)) {
        file.cancelWriting();
        return writer.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace

int PakSession::SavePicturesAsPng(const QList<QByteArray>& FullNames, int Level)
{
    if (FullNames.isEmpty() || !IsOpen())
        return 0;
    // Where each goes, asked before the pak is read.
    // The dialogs open where pictures went last in this run, or beside the pak.
    const QString startFolder = !pictureFolder_.isEmpty()
                                    ? pictureFolder_
                                    : QFileInfo(QFile::decodeName(QByteArray::fromStdString(pak_->PakFileName())))
                                          .absolutePath();
    QList<QString> targets;
    if (FullNames.size() == 1) {
        const std::optional<QString> file =
            prompter_.SaveFileName("Save picture as PNG", "PNG pictures (*.png)|*.png", ".png",
                                   QDir(startFolder).filePath(PngLeaf(FullNames.front())));
        if (!file)
            return 0;
        targets << *file;
        pictureFolder_ = QFileInfo(*file).absolutePath();
    } else {
        const std::optional<QString> folder = prompter_.FolderName("Save pictures as PNG", startFolder);
        if (!folder)
            return 0;
        for (const QByteArray& name : FullNames)
            targets << QDir(*folder).filePath(PngLeaf(name));
        pictureFolder_ = QFileInfo(*folder).absoluteFilePath();
    }

    PakAccess access(*this, PakAccess::Kind::Read);
    if (!access)
        return 0;
    LongRun run(*this);
    QStringList failures;
    QSet<QString> written;
    int saved = 0;
    const pakpreview::Palette palette = previews_->CurrentPalette();
    for (qsizetype i = 0; i < FullNames.size(); ++i) {
        const QByteArray& name = FullNames[i];
        const QString& target = targets[i];
        auto fail = [&](const QString& Why) {
            // A reason that names the entry itself stands alone.
            failures << (Why.contains(DisplayName(name)) ? Why : DisplayName(name) + ": " + Why);
        };
        if (!IsPreviewPicture(name)) {
            fail("not a picture Varnex can decode");
            continue;
        }
        // Two pictures of one name in different formats would land on one file.
        if (written.contains(QFileInfo(target).absoluteFilePath())) {
            fail(QDir::toNativeSeparators(target) + " was written from another picture just now");
            continue;
        }
        if (FullNames.size() > 1 && QFileInfo::exists(target) && store_.Get().ConfirmOverwrite
            && !prompter_.YesNo(QString("%1 already exists. Overwrite it?").arg(QDir::toNativeSeparators(target)))) {
            Log("Not saved, the file exists: " + QDir::toNativeSeparators(target));
            continue;
        }
        std::optional<PreviewContent> content;
        try {
            const std::optional<EntrySource> source = previews_->Source(name);
            if (!source) {
                fail("no such entry");
                continue;
            }
            content = DecodePreview(*source, [&] { return palette; });
        } catch (const std::exception& e) {
            fail(QString::fromLocal8Bit(e.what()));
            continue;
        }
        if (content->kind != PreviewContent::Kind::Picture || content->Levels.isEmpty()) {
            fail(content->Note.isEmpty() ? QString("not a picture Varnex can decode") : SaveReason(content->Note));
            continue;
        }
        const QImage& level = content->Levels[std::clamp<qsizetype>(Level, 0, content->Levels.size() - 1)];
        const QImage image = level.convertToFormat(content->HasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        const QString why = WritePng(image, target);
        if (!why.isEmpty()) {
            fail(QDir::toNativeSeparators(target) + ": " + why);
            continue;
        }
        written.insert(QFileInfo(target).absoluteFilePath());
        ++saved;
        Log("Saved " + DisplayName(name) + " as " + QDir::toNativeSeparators(target));
    }
    run.Done();
    if (!failures.isEmpty()) {
        for (const QString& f : failures)
            Log("Not saved as PNG: " + f);
        constexpr qsizetype kShown = 10;
        QString text = failures.size() == 1 ? QString("The picture was not saved as PNG:")
                                            : QString("%1 pictures were not saved as PNG:").arg(failures.size());
        for (qsizetype i = 0; i < failures.size() && i < kShown; ++i)
            text += "\n" + failures[i];
        if (failures.size() > kShown)
            text += QString("\nand %1 more").arg(failures.size() - kShown);
        ErrorBox(text);
    }
    return saved;
}
