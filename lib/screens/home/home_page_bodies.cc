/*
 * Maps each body index to a function that creates that page as a managed widget. Any index outside
 * 0 to 7 gives an empty function, which the view treats as a page that does not exist.
 */
#include "lib/screens/home/home_page_bodies.h"

#include "lib/screens/acceleration/network_acceleration_page.h"
#include "lib/screens/ai_chat/ai_chat_page.h"
#include "lib/screens/calculator/privacy_calculator_page.h"
#include "lib/screens/currency_conversion/currency_conversion_page.h"
#include "lib/screens/file_crusher/file_crusher_page.h"
#include "lib/screens/lumeno_server/lumeno_server_page.h"
#include "lib/screens/markdown_editor/markdown_editor_page.h"
#include "lib/screens/text_storage/text_storage_page.h"

namespace corvelo {

HomePageBodyFactory homePageBodyFactory(int index) {
  switch (index) {
    case 0: return [] { return Gtk::make_managed<NetworkAccelerationPage>(); };
    case 1: return [] { return Gtk::make_managed<AIChatPage>(); };
    case 2: return [] { return Gtk::make_managed<LumenoServerPage>(); };
    // Only the markdown editor takes a constructor argument, "MDNew".
    case 3: return [] { return Gtk::make_managed<MarkdownEditor>("MDNew"); };
    case 4: return [] { return Gtk::make_managed<TextStoragePage>(); };
    case 5: return [] { return Gtk::make_managed<PrivacyCalculatorPage>(); };
    case 6: return [] { return Gtk::make_managed<CurrencyConversionPage>(); };
    case 7: return [] { return Gtk::make_managed<FileCrusherPage>(); };
    // An empty std::function tests false, so the view drops this index from the sidebar and shows
    // no body.
    default: return {};
  }
}

}  // namespace corvelo
