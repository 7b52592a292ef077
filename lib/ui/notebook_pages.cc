/*
 * Takes pages out of a Gtk::Notebook while its tabs are turned off. Each function puts a
 * TabsHidden guard on the stack first, so the tabs come back as they were once the pages are gone,
 * even when a removal throws. The guard keeps a reference to the notebook and must not outlive it.
 */
#include "lib/ui/notebook_pages.h"

namespace corvelo::ui {
namespace {

// Hides the tabs for its life, as they were before afterwards.
class TabsHidden {
 public:
  explicit TabsHidden(Gtk::Notebook& notebook)
      : notebook_(notebook), shown_(notebook.get_show_tabs()) {
    notebook_.set_show_tabs(false);
  }
  // Restores the value read in the constructor, so a notebook whose tabs were already hidden stays
  // hidden.
  ~TabsHidden() { notebook_.set_show_tabs(shown_); }
  TabsHidden(const TabsHidden&) = delete;
  TabsHidden& operator=(const TabsHidden&) = delete;

 private:
  Gtk::Notebook& notebook_;
  bool shown_;
};

}  // namespace

void removeNotebookPage(Gtk::Notebook& notebook, Gtk::Widget& page) {
  TabsHidden hidden(notebook);
  notebook.remove_page(page);
}

void removeNotebookPages(Gtk::Notebook& notebook) {
  TabsHidden hidden(notebook);
  // get_children returns a copied vector, so removing pages while looping does not disturb the
  // loop.
  for (Gtk::Widget* page : notebook.get_children()) notebook.remove(*page);
}

void deleteNotebookPages(Gtk::Notebook& notebook) {
  TabsHidden hidden(notebook);
  for (Gtk::Widget* page : notebook.get_children()) {
    notebook.remove(*page);
    delete page;
  }
}

}  // namespace corvelo::ui
