#include "lib/screens/markdown_editor/deep_blocks.h"

#include <string>
#include <vector>

#include "lib/markdown_renderer/gfm_extras.h"

namespace corvelo {
namespace {

bool isBlock(cmark_node* node) {
  return (cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK;
}

// Whether `node` lies more than `maxDepth` containers below `root`; counted up the parents,
// at most maxDepth + 1 of them.
bool deeperThan(cmark_node* node, cmark_node* root, int maxDepth) {
  int depth = 0;
  for (cmark_node* up = node; up != root; up = cmark_node_parent(up))
    if (++depth > maxDepth) return true;
  return false;
}

bool takesAParagraph(cmark_node* container) {
  switch (cmark_node_get_type(container)) {
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_FOOTNOTE_DEFINITION: return true;
    default: return false;
  }
}

}  // namespace

void flattenBlocksDeeperThan(cmark_node* root, int maxDepth) {
  // The outermost such blocks; those inside them go with them.
  std::vector<cmark_node*> tooDeep;
  cmark_iter* iter = cmark_iter_new(root);
  cmark_event_type event;
  cmark_node* inside = nullptr;  // the last block taken, while the walk is in it
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (inside) {
      if (event == CMARK_EVENT_EXIT && node == inside) inside = nullptr;
      continue;
    }
    if (event != CMARK_EVENT_ENTER || !isBlock(node) || !cmark_node_first_child(node)) continue;
    cmark_node* parent = cmark_node_parent(node);
    if (!parent || !takesAParagraph(parent) || !deeperThan(node, root, maxDepth)) continue;
    tooDeep.push_back(node);
    inside = node;
  }
  cmark_iter_free(iter);
  for (cmark_node* node : tooDeep) {
    cmark_node* paragraph = cmark_node_new(CMARK_NODE_PARAGRAPH);
    cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
    std::string flat = markdown::flatText(node);
    while (!flat.empty() && flat.back() == '\n') flat.pop_back();
    cmark_node_set_literal(text, flat.c_str());
    cmark_node_append_child(paragraph, text);
    cmark_node_replace(node, paragraph);
    cmark_node_free(node);
  }
}

}  // namespace corvelo
