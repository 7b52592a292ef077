// Pages leave a notebook without a Gtk-CRITICAL, also while an accessibility client asks each
// leaving page for its name, as the desktop's accessibility bridge does when it reports it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gtk_test_base.h"
#include "gtk_warnings.h"
#include "lib/ui/notebook_pages.h"

namespace corvelo::ui {
namespace {

using NotebookPagesTest = testing::GtkTest;

// Asks every page that leaves the notebook for its name, as the bridge does for the event.
void askLeavingPagesTheirNames(Gtk::Notebook& notebook, std::vector<std::string>& names) {
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(notebook.gobj()));
  auto ask = +[](AtkObject*, guint, gpointer child, gpointer out) {
    const gchar* name = atk_object_get_name(ATK_OBJECT(child));
    static_cast<std::vector<std::string>*>(out)->push_back(name ? name : "");
  };
  g_signal_connect(accessible, "children-changed::remove", G_CALLBACK(ask), &names);
}

// Pages that are a view's members leave before they die; left to die inside the notebook,
// each would be asked for the tab label of a child the notebook has let go.
TEST_F(NotebookPagesTest, MemberPagesLeaveQuietlyBeforeTheyDie) {
  struct View {
    Gtk::Notebook tabs;
    Gtk::Box first, second;
    Gtk::Label firstTab{"first"}, secondTab{"second"};
    explicit View(bool removeFirst) : removeFirst_(removeFirst) {
      tabs.append_page(first, firstTab);
      tabs.append_page(second, secondTab);
    }
    ~View() {
      if (removeFirst_) removeNotebookPages(tabs);
    }
    bool removeFirst_;
  };
  for (bool removeFirst : {false, true}) {
    testing::GtkWarnings warnings;
    ASSERT_TRUE(warnings.listening());
    { View view(removeFirst); }
    EXPECT_EQ(warnings.seen.empty(), removeFirst) << warnings.seen.size();
  }
}

TEST_F(NotebookPagesTest, PagesLeaveWithoutAskingForTheTabOfAGoneChild) {
  testing::GtkWarnings criticals;
  Gtk::Notebook notebook;
  for (const char* tab : {"first", "second", "third"})
    notebook.append_page(*Gtk::make_managed<Gtk::Box>(), *Gtk::make_managed<Gtk::Label>(tab));
  notebook.set_current_page(1);
  std::vector<std::string> names;
  askLeavingPagesTheirNames(notebook, names);

  deleteNotebookPages(notebook);
  EXPECT_EQ(notebook.get_n_pages(), 0);
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(notebook.get_show_tabs()) << "the tabs show again";

  Gtk::Box kept;
  Gtk::Label tab("kept");
  notebook.append_page(kept, tab);
  removeNotebookPage(notebook, kept);
  EXPECT_EQ(kept.get_parent(), nullptr);
  EXPECT_EQ(names.size(), 4u);
  EXPECT_TRUE(criticals.seen.empty()) << criticals.seen.front();
}

}  // namespace
}  // namespace corvelo::ui
