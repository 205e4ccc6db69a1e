#include "dialogs/addu.h"

#include "platform/displayname.h"
#include "dialogs/folderchooser.h"
#include "platform/prompter.h"

#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Shown text and mask of each filter, in the order offered; the first is
// chosen at start.
const char* const kFilters[][2] = {
    {"All files (*.*)", "*.*"},
    {"Corvane Model(*.cvm)", "*.cvm"},
    {"Corvane Textures(*.tga;*.wal)", "*.tga;*.wal"},
    {"Corvane Maps(*.bsp)", "*.bsp"},
    {"Sounds(*.wav)", "*.wav"},
};

const char kDuplicate[] = "There is already a file with that name";

// Two disk paths equal without regard to letter case. Paths that are not
// valid text are told apart by their bytes, never by what they decode to.
bool SameIgnoringCase(const QByteArray& A, const QByteArray& B)
{
    if (A == B)
        return true;
    const QString a = QFile::decodeName(A);
    const QString b = QFile::decodeName(B);
    if (QFile::encodeName(a) != A || QFile::encodeName(b) != B)
        return false;
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

TAddForm::TAddForm(QWidget* Parent, Prompter* Prompt) : QDialog(Parent), prompter_(Prompt)
{
    if (!prompter_) {
        ownPrompter_ = std::make_unique<QtPrompter>(this);
        prompter_ = ownPrompter_.get();
    }
    setObjectName("AddForm");
    setWindowTitle("Add files to pak");
    setModal(true);
    // Two files of one name from different folders differ only in the middle
    // of their paths: the dialog can be widened, and "Files to add" takes
    // the room, so whole paths come into sight.
    setMinimumSize(600, 384);
    resize(600, 384);

    GroupBox1 = new QGroupBox("Select files to add");
    GroupBox1->setObjectName("GroupBox1");
    DriveComboBox1 = new TDriveComboBox;
    DriveComboBox1->setObjectName("DriveComboBox1");
    DirectoryListBox1 = new TDirectoryListBox;
    DirectoryListBox1->setObjectName("DirectoryListBox1");
    FileListBox1 = new QListWidget;
    FileListBox1->setObjectName("FileListBox1");
    FileListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Label1 = new QLabel("Filter:");
    Label1->setObjectName("Label1");
    FilterComboBox1 = new QComboBox;
    FilterComboBox1->setObjectName("FilterComboBox1");
    for (const auto& f : kFilters)
        FilterComboBox1->addItem(f[0], QString(f[1]));
    FilterComboBox1->setCurrentIndex(0);
    // The texts are longer than the room beside the label; the list shows them whole.
    FilterComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FilterComboBox1->setMinimumContentsLength(8);
    FilterComboBox1->view()->setMinimumWidth(FilterComboBox1->view()->sizeHintForColumn(0) + 8);
    Label1->setBuddy(FilterComboBox1);

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(Label1);
    filterRow->addWidget(FilterComboBox1, 1);
    auto* pick = new QGridLayout(GroupBox1);
    pick->addWidget(DirectoryListBox1, 0, 0);
    pick->addWidget(FileListBox1, 0, 1);
    pick->addWidget(DriveComboBox1, 1, 0);
    pick->addLayout(filterRow, 1, 1);
    // Folder names sit behind their indentation: the tree gets the larger share.
    pick->setColumnStretch(0, 3);
    pick->setColumnStretch(1, 2);

    AddSelectedButton = new QPushButton("Add Selected >");
    AddSelectedButton->setObjectName("Button1");
    AddAllButton = new QPushButton("Add All >>");
    AddAllButton->setObjectName("Button3");
    ClearButton = new QPushButton("Clear");
    ClearButton->setObjectName("Button2");
    auto* middle = new QVBoxLayout;
    middle->addSpacing(16);
    for (QPushButton* b : {AddSelectedButton, AddAllButton, ClearButton})
        middle->addWidget(b);
    middle->addStretch(1);

    GroupBox2 = new QGroupBox("Files to add");
    GroupBox2->setObjectName("GroupBox2");
    PakFileListBox = new QListWidget;
    PakFileListBox->setObjectName("PakFileListBox");
    PakFileListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    PakFileListBox->installEventFilter(this);
    // Full paths are wider than the list: they give way in the middle, so
    // the file name stays in sight; the tool tip shows the whole path.
    PakFileListBox->setTextElideMode(Qt::ElideMiddle);
    PakFileListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    (new QVBoxLayout(GroupBox2))->addWidget(PakFileListBox);

    // The choosers take a fixed share; "Files to add" the rest.
    GroupBox1->setFixedWidth(320);
    auto* areas = new QHBoxLayout;
    areas->addWidget(GroupBox1);
    areas->addLayout(middle);
    areas->addWidget(GroupBox2, 1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(areas, 1);
    all->addLayout(OkCancelRow(this, BitBtn1, BitBtn2));

    LinkDriveToFolders(DriveComboBox1, DirectoryListBox1);
    connect(DirectoryListBox1, &TDirectoryListBox::DirectoryChanged, this, &TAddForm::FillFileList);
    connect(FilterComboBox1, &QComboBox::currentIndexChanged, this, &TAddForm::FillFileList);
    connect(FileListBox1, &QListWidget::itemDoubleClicked, this, &TAddForm::FileListBox1DblClick);
    connect(AddSelectedButton, &QPushButton::clicked, this, &TAddForm::AddSelectedClick);
    connect(AddAllButton, &QPushButton::clicked, this, &TAddForm::AddAllClick);
    connect(ClearButton, &QPushButton::clicked, this, &TAddForm::ClearClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TAddForm::BitBtn1Click);
    FillFileList();
}

TAddForm::~TAddForm() = default;

int TAddForm::Execute(const QByteArray& TargetDir)
{
    AddTargetDir = TargetDir;
    return exec();
}

QList<QByteArray> TAddForm::Files() const
{
    QList<QByteArray> out;
    for (int r = 0; r < PakFileListBox->count(); ++r)
        out << PakFileListBox->item(r)->data(Qt::UserRole).toByteArray();
    return out;
}

QStringList TAddForm::Lines() const
{
    QStringList out;
    for (int r = 0; r < PakFileListBox->count(); ++r)
        out << PakFileListBox->item(r)->text();
    return out;
}

QByteArray TAddForm::PakName(const QByteArray& DiskPath) const
{
    return AddTargetDir + DiskPath.mid(DiskPath.lastIndexOf('/') + 1);
}

void TAddForm::FilesStored()
{
    PakFileListBox->clear();
}

QByteArray TAddForm::Folder() const
{
    return QFile::encodeName(DirectoryListBox1->Directory());
}

QString TAddForm::Mask() const
{
    return FilterComboBox1->currentData().toString();
}

QByteArray TAddForm::JoinDiskPath(const QByteArray& Folder, const QByteArray& Name)
{
    // The root folder already ends in "/".
    return Folder.endsWith('/') ? Folder + Name : Folder + '/' + Name;
}

bool TAddForm::MatchesMask(const QString& Name, const QString& Mask)
{
    for (const QString& m : Mask.split(';', Qt::SkipEmptyParts)) {
        const QString pattern = m.trimmed();
        // "*.*" stands for every file, also those without a dot in their name.
        if (pattern == "*.*" || pattern == "*")
            return true;
        // A file name holds no "/", so the path form of the wildcards fits.
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                    QRegularExpression::CaseInsensitiveOption);
        if (re.match(Name).hasMatch())
            return true;
    }
    return false;
}

void TAddForm::FillFileList()
{
    struct Entry {
        QString Shown;
        QByteArray Raw;
    };
    std::vector<Entry> files;
    const QByteArray folder = Folder();
    const QString mask = Mask();
    // Listed by hand, so that every name keeps its bytes whatever they decode to.
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* d = ::readdir(dir)) {
            const QByteArray name(d->d_name);
            if (name.startsWith('.'))
                continue; // hidden, and "." and ".."
            const QString shown = QFile::decodeName(name);
            if (!MatchesMask(shown, mask))
                continue;
            // Regular files only (also through a link): no folders, devices, pipes or sockets.
            struct stat st;
            if (::stat(JoinDiskPath(folder, name).constData(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            files.push_back({shown, name});
        }
        ::closedir(dir);
    }
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
        const int c = a.Shown.compare(b.Shown, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.Raw < b.Raw;
    });
    FileListBox1->clear();
    for (const Entry& e : files) {
        auto* item = new QListWidgetItem(e.Shown);
        item->setData(Qt::UserRole, e.Raw);
        FileListBox1->addItem(item);
    }
}

QByteArray TAddForm::DiskPathOfRow(int Row) const
{
    return JoinDiskPath(Folder(), FileListBox1->item(Row)->data(Qt::UserRole).toByteArray());
}

void TAddForm::AddFile(const QByteArray& Path)
{
    const QString shown = QFile::decodeName(Path);
    for (int r = 0; r < PakFileListBox->count(); ++r) {
        if (SameIgnoringCase(PakFileListBox->item(r)->data(Qt::UserRole).toByteArray(), Path)) {
            prompter_->Warning(shown + "\n" + kDuplicate);
            return;
        }
    }
    auto* item = new QListWidgetItem(shown);
    item->setData(Qt::UserRole, Path);
    item->setToolTip(shown);
    PakFileListBox->addItem(item);
}

void TAddForm::AddSelectedClick()
{
    for (int r = 0; r < FileListBox1->count(); ++r)
        if (FileListBox1->item(r)->isSelected())
            AddFile(DiskPathOfRow(r));
}

void TAddForm::AddAllClick()
{
    for (int r = 0; r < FileListBox1->count(); ++r)
        AddFile(DiskPathOfRow(r));
}

void TAddForm::FileListBox1DblClick()
{
    const int row = FileListBox1->currentRow();
    if (row >= 0)
        AddFile(DiskPathOfRow(row));
}

void TAddForm::ClearClick()
{
    PakFileListBox->clear();
}

bool TAddForm::PakFileListBoxKeyDown(int Key)
{
    if (Key != Qt::Key_Delete)
        return false;
    const int row = PakFileListBox->currentRow();
    if (row >= 0)
        delete PakFileListBox->takeItem(row);
    return true;
}

void TAddForm::BitBtn1Click()
{
    accept();
}

void TAddForm::FormActivate()
{
    setWindowTitle("Add files to " + (AddTargetDir.isEmpty() ? QString("/") : DisplayName(AddTargetDir)));
}

void TAddForm::showEvent(QShowEvent* Event)
{
    // The folder may have gone or changed, and volumes come and go, while
    // the dialog was hidden.
    DirectoryListBox1->Revalidate();
    DriveComboBox1->Refill(DirectoryListBox1->Directory());
    FillFileList();
    FormActivate();
    CenterOnScreen(this);
    QDialog::showEvent(Event);
}

void TAddForm::changeEvent(QEvent* Event)
{
    QDialog::changeEvent(Event);
    if (Event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

bool TAddForm::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == PakFileListBox && Event->type() == QEvent::KeyPress
        && PakFileListBoxKeyDown(static_cast<QKeyEvent*>(Event)->key()))
        return true;
    return QDialog::eventFilter(Watched, Event);
}
