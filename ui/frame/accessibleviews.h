// Item views as assistive tools read them.
#pragma once

class QTreeView;

// Qt's accessible tree reads the rows a tree view laid out last, and a view
// lays its rows out again only some time after its model changed, and never
// while it is hidden (the Details view behind the other list styles, a
// hidden folder tree, a closed results window). Until then the tree reports
// the old rows, and reading one of them after a filter or a sort reaches an
// index of the model that no longer exists. So while assistive tools
// listen, View lays out at once after every change of its model, shown or
// hidden, and once more when they start to listen. Call it after View's
// model is set.
void KeepRowsCurrent(QTreeView* View);
