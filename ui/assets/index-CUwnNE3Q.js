// Quillcase page script: start-up, the prompt list with search and categories,
// notices and confirmation, theme and view, the prompt form and detail dialog,
// export and import, prompt improvement and the update check.
//
// Every text that comes from the library, a file or a reply is put into the
// page with textContent, never as markup.
//
// The script is made of parts that own their state: the library (`allPrompts`, written by
// `loadPrompts` alone), the list view (cards, their keeping and drawing, the list's arrangement
// and the colour class of what it draws), search (its caches of lower-cased texts), dialogs and
// focus, the prompt form, and export and import. Each part that holds state is a closure made
// once below; the rest of the script reaches it only through the few functions it returns.
// The theme lives in the body's class alone and tells the list view when it changes.

// ---------------------------------------------------------------------------
// Host bridge

// Calls a host command through the bridge the host injects into the page.
// Resolves with the parsed reply; rejects with the host's error text.
export function invokeCommand(cmd, args = {}, options) {
  const bridge = window.__QUILLCASE__;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject('宿主桥接不可用');
  }
  return bridge.invoke(cmd, args, options);
}

// The text a notice shows for a failure: an error's message, else the
// rejection's own text (the bridge rejects with plain strings).
function errorText(error) {
  if (error !== null && error !== undefined && error.message !== undefined) {
    return String(error.message);
  }
  return String(error);
}

// ---------------------------------------------------------------------------
// Small DOM helpers

const byId = (id) => document.getElementById(id);

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

// An icon of the icon font; `classes` is e.g. "fa-magic" or "fa-spinner fa-spin".
function icon(classes, set = 'fas') {
  return el('i', `${set} ${classes}`);
}

function isNonEmptyText(value) {
  return typeof value === 'string' && value.length > 0;
}

function tagList(prompt) {
  return Array.isArray(prompt.tags) ? prompt.tags : [];
}

// ---------------------------------------------------------------------------
// The library: the page's copy of it, its loading and the sidebar counts

// The prompts of the last successful get_all_prompts reply, in reply order. Only `loadPrompts`
// writes it; the other parts read it.
export let allPrompts = [];

// The page's copy of the store's category table: same keys, same keywords,
// same order. Used only for the sidebar filter; counts come from the store.
const category_keywords = {
  work: ['职业', '工作', '职场', 'career', 'job'],
  business: ['商业', '商务', 'business', 'marketing', '销售'],
  tools: ['工具', 'tool', '效率', 'productivity'],
  language: ['语言', '翻译', 'language', 'translate', '英语'],
  office: ['办公', 'office', '文档', 'excel', 'ppt'],
  general: ['通用', 'general', '日常', '常用'],
  writing: ['写作', '文案', 'writing', 'content', '创作'],
  programming: ['编程', '代码', 'programming', 'code', '开发'],
  emotion: ['情感', '心理', 'emotion', '情绪'],
  education: ['教育', '学习', 'education', 'teaching', '培训'],
  creative: ['创意', '创新', 'creative', '设计思维'],
  academic: ['学术', '研究', 'academic', '论文'],
  design: ['设计', 'UI', 'UX', 'design', '视觉'],
  tech: ['技术', '科技', 'tech', 'AI', '人工智能'],
  entertainment: ['娱乐', '游戏', 'entertainment', 'fun'],
};

function findPrompt(id) {
  return allPrompts.find((p) => p.id === id);
}

// Whether two values of a record's field are equal: the same value, or arrays (the tags) equal
// element by element.
function sameValue(a, b) {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Whether two records have the same fields with equal values.
function sameRecord(a, b) {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    if (!Object.hasOwn(b, key) || !sameValue(a[key], b[key])) return false;
  }
  return true;
}

const isRecord = (prompt) => prompt !== null && typeof prompt === 'object';

// The records of a new reply that are equal in every field to the previous reply's record of
// the same id (the first record of each id on either side): a map from the new record to the
// previous one. The list view keeps their cards and search keeps their lower-cased texts.
function unchangedRecords(previous, prompts) {
  const before = new Map();
  for (const prompt of previous) if (isRecord(prompt) && !before.has(prompt.id)) before.set(prompt.id, prompt);
  const unchanged = new Map();
  for (const prompt of prompts) {
    if (!isRecord(prompt)) continue;
    // Taken out once matched, so a later record of the same id finds none.
    const old = before.get(prompt.id);
    if (old === undefined) continue;
    before.delete(prompt.id);
    if (sameRecord(old, prompt)) unchanged.set(prompt, old);
  }
  return unchanged;
}

export async function loadPrompts() {
  try {
    const prompts = await invokeCommand('get_all_prompts');
    const previous = allPrompts;
    allPrompts = Array.isArray(prompts) ? prompts : [];
    console.log('加载的提示词:', allPrompts);
    const unchanged = unchangedRecords(previous, allPrompts);
    search.libraryLoaded(unchanged);
    const drawn = listView.load(allPrompts, unchanged, null);
    updateCategoryCounts();
    await drawn;
  } catch (error) {
    console.error('加载提示词失败:', error);
    allPrompts = [];
    search.libraryLoaded(new Map());
    // A library that cannot be read is not an empty one: say so, in a notice and in the list for
    // as long as no load has worked, and show no counts of it.
    const failure = `加载提示词失败: ${errorText(error)}`;
    listView.load(allPrompts, new Map(), failure);
    showToast(failure, 'error');
    writeZeroCounts();
  }
}

function setNavCount(key, value) {
  const item = document.querySelector(`.nav-item[data-category="${key}"]`);
  const count = item ? item.querySelector('.count') : null;
  if (count) count.textContent = String(value);
}

function writeZeroCounts() {
  for (const count of document.querySelectorAll('.nav-item .count')) count.textContent = '0';
}

function writePageCounts() {
  setNavCount('all', allPrompts.length);
  setNavCount('featured', allPrompts.filter((p) => p.pinned).length);
}

export async function updateCategoryCounts() {
  try {
    const counts = await invokeCommand('get_category_counts');
    writePageCounts();
    for (const item of document.querySelectorAll('.nav-item')) {
      const key = item.getAttribute('data-category');
      if (key === 'all' || key === 'featured') continue;
      const count = item.querySelector('.count');
      if (!count) continue;
      const value = isRecord(counts) && Object.hasOwn(counts, key) && typeof counts[key] === 'number' ? counts[key] : 0;
      count.textContent = String(value);
    }
    console.log('分类统计更新完成:', counts);
  } catch (error) {
    console.error('获取分类统计失败:', error);
    writePageCounts();
  }
}

// ---------------------------------------------------------------------------
// The list view: the cards of `promptList`, kept, drawn and arranged
//
// A load keeps the card of every prompt whose record is equal, field by field, to the one the
// previous load drew it from, and builds cards only for the others; between two loads a drawing
// keeps the cards it already shows and only inserts, moves or removes cards. Either way the list
// holds exactly what a whole replacement would give.
//
// Every card holds all its elements and texts from the moment it is built, but the engine
// styles and lays out a card's contents only while the card is drawn: in a short list, among
// the first cards of a long one, near the visible part of the window, or near the focus. A
// card that is not drawn keeps its place as an empty box of one height, the same for every card
// not drawn. A closed shadow root per card does this: it shows the card's own elements through a
// slot, or nothing and a style for the empty box; the card's markup is the same either way. Cards
// far from the view are put back to empty boxes, so scrolling through the list does not leave
// thousands of drawn cards behind. With thousands of
// cards, laying out plain boxes instead of some thirty elements per card keeps a drawing within
// a frame or two. Every card is named by its title (`aria-labelledby`), so a screen reader finds
// each card by its name whether or not it is drawn.
//
// The scrollbar: as every card not drawn has the same height, the list's height and the place of
// every card in it differ from those of an evenly laid out list only by the few cards drawn near
// the view, whatever was drawn before. So the thumb follows the pointer over its whole track and
// each point of the track shows the cards at that point of the list (half way: the middle card);
// at the end of the track the last card. (Empty boxes that kept the height their card had when
// drawn made the list's height drift with every card ever drawn, and the thumb away from the
// pointer.) The height of a card not drawn is the mean height of rows of cards spread over the
// list, measured the first time the list is laid out at a width (in the arrangement it then has,
// the grid or the single column), and kept for that width in both arrangements, so that a switch
// of arrangement restyles none of the cards. What the drawn cards add or take away, a margin below
// the list gives back (see keepListHeight), so the page's height does not change under a dragged thumb.
// A view that jumps (the thumb dragged) stays at its scroll position while the cards around it
// are drawn; one scrolled by steps keeps what is on screen in place.
//
// The engine's own `content-visibility: auto` leaves the same cards out of layout and paint,
// but this engine still styles their contents on every change of the page: a theme switch took
// over half a second at 1,000 cards.
//
// The rest of the page uses only what `createListView` returns:
//   load(prompts, unchanged, failure)
//                             draws a load's list; `unchanged` maps each record equal to one of
//                             the previous load to that one, whose card it keeps; `failure` is
//                             the failure notice's text of a load that failed, else null. A
//                             promise that resolves when the list is complete (or a later
//                             drawing took over).
//   show(prompts)             draws any list of records (a search, a category).
//   setDark(dark)             whether what it draws carries the dark colours.
//   switchArrangement()       grid to one column and back; the grid now (true), or null when
//                             the page has no list.
//   focus()                   gives the list itself the focus.
// `pageLocked` tells it whether the page behind the dialogs is held still (End and Home then
// do nothing).
function createListView({ pageLocked }) {
  // A list of up to this many cards is drawn whole.
  const DRAWN_WHOLE = 48;
  // The first cards of a longer list are always drawn (and a load paints them before the rest).
  const ALWAYS_DRAWN = 12;
  // After a drawing of a long list, its first frame draws only the cards in view; those around the
  // view and the first cards of the list are drawn once that frame is painted, so the changed list
  // reaches the screen without styling and laying out cards that are not on it.
  let aroundViewLater = false;
  // Cards up to this many window heights above and below the visible part are drawn.
  const DRAW_MARGIN = 1;
  // Drawn cards more than this many window heights away from the visible part become empty boxes.
  const KEEP_MARGIN = 3;

  // The buttons of a card, in order: each calls the window-global function of its name.
  const CARD_ACTIONS = [
    { icon: 'fa-thumbtack', title: (p) => (p.pinned ? '取消置顶' : '置顶'), fn: 'togglePin' },
    { icon: 'fa-copy', title: () => '复制', fn: 'copyPrompt' },
    { icon: 'fa-edit', title: () => '编辑', fn: 'editPrompt' },
    { icon: 'fa-trash', title: () => '删除', fn: 'deletePrompt' },
  ];

  // The cards built since the last load, by record.
  let loadedCards = new WeakMap();
  // Per card: its prompt id, its shadow root, whether it is drawn, its height when last drawn.
  const cardViews = new WeakMap();
  // The cards in the list, in order, as the last drawing left them.
  let shownCards = [];
  // The drawn cards of `shownCards`.
  const drawnCards = new Set();
  // The height of a card not drawn, per width of the list (at most KEYS_KEPT of
  // them, newest last): [key, height].
  let heights = [];
  const KEYS_KEPT = 4;
  // Rows of cards measured for the height of a card not drawn.
  const SAMPLED_ROWS = 16;
  // Window heights of the reserve below the list that keeps the page's height (see keepListHeight).
  const RESERVE = 2;
  // The width of the list that the height of a card not drawn is for.
  let layoutKey = null;
  // The rest of a load's drawing, while it waits for the first cards to be painted.
  let pendingRest = null;
  // Whether drawn cards and the empty state carry the dark colours (the class `dark-colours`). The
  // list itself keeps the light colour tokens in both themes (see the style sheet), so a theme
  // switch restyles only what is drawn, not the empty boxes of the cards that are not.
  let dark = false;
  // The grid (true) or the single column.
  let isGridView = true;
  // The failure notice's text while the last load has failed, else null: an empty list then shows
  // it in place of the invitation to create a first prompt, since the library exists and could not
  // be read.
  let loadFailure = null;
  let visibleCheckQueued = false;
  const listsWithListeners = new WeakSet();

  // The look of a card that is not drawn: an empty box without colours, of the height of a card
  // not drawn, without the clipping and positioning that would give each of thousands of boxes a
  // layer of its own. It takes no colour from the theme, so a theme switch need not touch it. The
  // height comes from the list (`--undrawn-height`): setting it there restyles the boxes less than
  // a change of their sheet would.
  const undrawnSheet = new CSSStyleSheet();
  undrawnSheet.replaceSync(
    ':host { position: static !important; overflow: visible !important; transition: none !important; ' +
      'background: none !important; border-color: transparent !important; min-height: var(--undrawn-height, 370px); }',
  );
  const undrawnSheets = [undrawnSheet];
  function setUndrawnHeight(height) {
    byId('promptList')?.style.setProperty('--undrawn-height', `${height}px`);
  }

  function renderEmptyState() {
    const box = el('div', 'empty-state');
    box.classList.toggle('dark-colours', dark);
    box.append(icon('fa-magic'), el('h3', null, '暂无提示词'));
    box.append(el('p', null, '点击"创建提示词"开始添加您的第一个提示词'));
    const button = el('button', 'btn btn-primary');
    button.type = 'button';
    button.append(icon('fa-plus'), document.createTextNode(' 创建提示词'));
    button.addEventListener('click', () => {
      const createBtn = byId('createBtn');
      if (createBtn) createBtn.click();
    });
    box.append(button);
    return box;
  }

  // The list's place of the empty state while the last load has failed: the failure, and nothing
  // that invites a first prompt.
  function renderLoadFailure(text) {
    const box = el('div', 'empty-state load-failed');
    box.classList.toggle('dark-colours', dark);
    box.append(icon('fa-exclamation-triangle'), el('p', null, text));
    return box;
  }

  function previewText(content) {
    const text = typeof content === 'string' ? content : '';
    return text.length <= 200 ? text : `${text.slice(0, 200)}...`;
  }

  function setText(node, value) {
    if (value !== undefined && value !== null) node.textContent = String(value);
  }

  // The fixed parts of a card, built once and cloned for every card: cloning a small tree is
  // much cheaper than creating its elements one by one.
  let cardParts = null;

  function partsOfCards() {
    if (cardParts) return cardParts;
    const pin = el('div', 'pin-indicator');
    pin.append(icon('fa-thumbtack'));
    // One head for pinned prompts and one for the others: they differ in the pin button's title.
    const header = (pinned) => {
      const head = el('div', 'card-header');
      head.append(el('h3', 'card-title'));
      const actions = el('div', 'card-actions');
      for (const action of CARD_ACTIONS) {
        const button = el('button', 'btn btn-icon');
        button.type = 'button';
        button.title = action.title({ pinned });
        button.append(icon(action.icon));
        actions.append(button);
      }
      head.append(actions);
      return head;
    };
    const metaItem = (iconClass) => {
      const item = el('div', 'meta-item');
      item.append(icon(iconClass), el('span'));
      return item;
    };
    const notes = el('div', 'card-notes');
    notes.append(icon('fa-sticky-note'), el('span'));
    // A card is an article named by its title, for screen readers.
    const card = el('div', 'prompt-card');
    card.setAttribute('role', 'article');
    cardParts = {
      card,
      pin,
      pinnedHeader: header(true),
      header: header(false),
      meta: el('div', 'card-meta'),
      source: metaItem('fa-link'),
      updated: metaItem('fa-clock'),
      tags: el('div', 'card-tags'),
      tag: el('span', 'tag'),
      content: el('div', 'card-content'),
      notes,
    };
    return cardParts;
  }

  function renderCard(prompt) {
    const parts = partsOfCards();
    const card = parts.card.cloneNode(false);
    card.setAttribute('data-id', String(prompt.id));
    card.setAttribute('aria-labelledby', `cardTitle${prompt.id}`);

    if (prompt.pinned) card.append(parts.pin.cloneNode(true));

    const header = (prompt.pinned ? parts.pinnedHeader : parts.header).cloneNode(true);
    setText(header.firstChild, prompt.name);
    header.firstChild.id = `cardTitle${prompt.id}`;
    card.append(header);

    const meta = parts.meta.cloneNode(false);
    if (isNonEmptyText(prompt.source)) {
      const source = parts.source.cloneNode(true);
      source.lastChild.textContent = prompt.source;
      meta.append(source);
    }
    const updated = parts.updated.cloneNode(true);
    updated.lastChild.textContent = formatDate(prompt.updated_at);
    meta.append(updated);
    card.append(meta);

    const tags = tagList(prompt);
    if (tags.length > 0) {
      const tagBox = parts.tags.cloneNode(false);
      for (const tag of tags) {
        const chip = parts.tag.cloneNode(false);
        setText(chip, tag);
        tagBox.append(chip);
      }
      card.append(tagBox);
    }

    const content = parts.content.cloneNode(false);
    content.textContent = previewText(prompt.content);
    card.append(content);

    if (isNonEmptyText(prompt.notes)) {
      const notes = parts.notes.cloneNode(true);
      notes.lastChild.textContent = prompt.notes;
      card.append(notes);
    }

    const root = card.attachShadow({ mode: 'closed' });
    root.adoptedStyleSheets = undrawnSheets;
    cardViews.set(card, { id: prompt.id, root, drawn: false });
    return card;
  }

  function drawCard(card) {
    const view = cardViews.get(card);
    if (!view || view.drawn) return;
    card.classList.toggle('dark-colours', dark);
    view.root.adoptedStyleSheets = [];
    view.root.replaceChildren(document.createElement('slot'));
    view.drawn = true;
    drawnCards.add(card);
  }

  // Makes a drawn card an empty box.
  function undrawCard(card) {
    drawnCards.delete(card);
    const view = cardViews.get(card);
    if (!view?.drawn) return;
    view.drawn = false;
    view.root.replaceChildren();
    view.root.adoptedStyleSheets = undrawnSheets;
  }

  // The height of a card not drawn is kept per width of the list, the same in both arrangements:
  // changing it restyles every card (over 100 ms at 10,000), and a switch of arrangement then
  // changes only the list's own style.
  function keyOf(width) {
    return String(width);
  }

  // The number of cards in the first row.
  function columnsOf(cards) {
    const firstTop = cards[0].getBoundingClientRect().top;
    let columns = 1;
    while (columns < Math.min(cards.length, 16) && cards[columns].getBoundingClientRect().top === firstTop) columns += 1;
    return columns;
  }

  // Takes the height of a card not drawn that was kept for the list's width;
  // returns whether there was one.
  function useKeptHeight(key) {
    const kept = heights.find(([k]) => k === key);
    if (!kept) return false;
    heights = [...heights.filter((entry) => entry !== kept), kept];
    if (key !== layoutKey) setUndrawnHeight(kept[1]);
    layoutKey = key;
    return true;
  }

  // Takes the list's width as laid out now. The height of a card not drawn is the one kept for it
  // or, the first time, the mean height of rows of cards spread over the whole
  // list (in the grid a card is as high as its row). A list that is drawn whole leaves it as it is.
  function takeLayout(list, cards) {
    const width = list.clientWidth;
    const key = keyOf(width);
    if (width <= 0 || key === layoutKey || cards.length <= DRAWN_WHOLE || useKeptHeight(key)) return;
    heights = [...heights.slice(1 - KEYS_KEPT), [key, Math.max(1, Math.round(sampleRowHeight(cards)))]];
    layoutKey = key;
    setUndrawnHeight(heights[heights.length - 1][1]);
  }

  // The mean height of SAMPLED_ROWS rows spread evenly over the list. The cards of those rows are
  // drawn for the measurement and made empty boxes again at once, before anything is painted.
  function sampleRowHeight(cards) {
    const columns = columnsOf(cards);
    const rows = Math.ceil(cards.length / columns);
    const sampled = Math.min(SAMPLED_ROWS, rows);
    const starts = [];
    const lent = [];
    for (let j = 0; j < sampled; j++) {
      const start = Math.floor(((j + 0.5) * rows) / sampled) * columns;
      starts.push(start);
      for (let i = start; i < Math.min(cards.length, start + columns); i++) {
        const view = cardViews.get(cards[i]);
        if (!view || view.drawn) continue;
        view.root.adoptedStyleSheets = [];
        view.root.replaceChildren(document.createElement('slot'));
        lent.push(view);
      }
    }
    let total = 0;
    for (const start of starts) total += cards[start].getBoundingClientRect().height;
    for (const view of lent) {
      view.root.replaceChildren();
      view.root.adoptedStyleSheets = undrawnSheets;
    }
    return total / starts.length;
  }

  // What is on screen: the first card whose bottom is in view (null when none is), its top, and
  // whether the view is at the end of the page. `keepView` scrolls so that it stays there after
  // cards have changed height.
  function viewPlace(cards) {
    const height = window.innerHeight || document.documentElement.clientHeight;
    const page = document.scrollingElement || document.documentElement;
    const atEnd = window.scrollY > 0 && window.scrollY >= page.scrollHeight - height - 1;
    const index = firstCardBelow(cards, 0);
    const anchor = index < cards.length ? cards[index] : null;
    return { atEnd, anchor, top: anchor ? anchor.getBoundingClientRect().top : 0 };
  }

  function keepView(place) {
    if (place.atEnd) {
      const page = document.scrollingElement || document.documentElement;
      window.scrollTo(0, page.scrollHeight);
    } else if (place.anchor) {
      const moved = place.anchor.getBoundingClientRect().top - place.top;
      if (moved !== 0) window.scrollBy(0, moved);
    }
  }

  // The index of the first card whose bottom lies below `y` (window coordinates). Card bottoms
  // grow with the index (rows of the grid, or the single column).
  function firstCardBelow(cards, y) {
    let lo = 0;
    let hi = cards.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (cards[mid].getBoundingClientRect().bottom < y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // Makes the drawn cards far from the view empty boxes again and draws the cards near the visible
  // part of the window. What is on screen stays in place when cards above it change height (or
  // the end of the list stays in view, when the view was at the end), as long as it was drawn
  // before: a view that has jumped to cards not drawn yet (the scrollbar's thumb dragged, a jump
  // to a card) stays at its scroll position, so the thumb stays where the pointer put it.
  function drawVisibleCards() {
    const list = byId('promptList');
    const cards = shownCards;
    // A list without a box (not laid out) has nothing in view.
    if (!list || cards.length === 0 || list.getClientRects().length === 0) return;
    takeLayout(list, cards);
    const height = window.innerHeight || document.documentElement.clientHeight;
    const later = aroundViewLater;
    aroundViewLater = false;
    if (later) {
      afterNextPaint().then(() => {
        if (shownCards !== cards) return;
        drawFirstCards(cards);
        drawVisibleCards();
      });
    }
    const margin = later ? 0 : height * DRAW_MARGIN;
    const page = document.scrollingElement || document.documentElement;
    const atEnd = window.scrollY > 0 && window.scrollY >= page.scrollHeight - height - 1;
    const shown = viewPlace(cards);
    const keep = atEnd || (shown.anchor !== null && cardViews.get(shown.anchor)?.drawn === true);
    undrawFarCards(cards, height, keep);
    for (let pass = 0; pass < 4; pass++) {
      const fresh = [];
      let anchor = null;
      let anchorTop = 0;
      for (let i = firstCardBelow(cards, -margin); i < cards.length; i++) {
        const rect = cards[i].getBoundingClientRect();
        if (rect.top > height + margin) break;
        if (!anchor && rect.bottom > 0) {
          anchor = cards[i];
          anchorTop = rect.top;
        }
        if (!cardViews.get(cards[i])?.drawn) fresh.push(cards[i]);
      }
      if (fresh.length === 0) break;
      for (const card of fresh) drawCard(card);
      if (atEnd) {
        window.scrollTo(0, page.scrollHeight);
      } else if (anchor && keep) {
        const moved = anchor.getBoundingClientRect().top - anchorTop;
        if (moved !== 0) window.scrollBy(0, moved);
      }
    }
    keepListHeight(list, cards, height);
  }

  // Draws the first cards of a long list, what is on screen staying in place.
  function drawFirstCards(cards) {
    if (cards.length <= DRAWN_WHOLE) return;
    const first = cards.slice(0, ALWAYS_DRAWN).filter((card) => cardViews.get(card)?.drawn === false);
    if (first.length === 0) return;
    const place = viewPlace(cards);
    for (const card of first) drawCard(card);
    keepView(place);
  }

  // Keeps the page as high as the list would be with every card not drawn: a margin below the
  // list's container takes up what the drawn cards add or take away, from a reserve of RESERVE
  // window heights (there, not on the list, it costs no new layout of the cards). A page whose height changed under a dragged thumb would move the thumb away from
  // the pointer (the engine places the thumb by whole pixels), so the thumb stays under it. Once
  // the last card is drawn the reserve is gone: the list ends with its last card.
  function keepListHeight(list, cards, height) {
    let pad = 0;
    const last = cardViews.get(cards[cards.length - 1]);
    if (cards.length > DRAWN_WHOLE && layoutKey !== null && last && !last.drawn) {
      const rows = Math.ceil(cards.length / columnsOf(cards));
      const gap = Number.parseFloat(getComputedStyle(list).rowGap) || 0;
      const undrawn = heights.find(([k]) => k === layoutKey)[1];
      const bottom = cards[cards.length - 1].getBoundingClientRect().bottom;
      const drawnExtra = bottom - cards[0].getBoundingClientRect().top - (rows * undrawn + (rows - 1) * gap);
      pad = Math.max(0, Math.round(RESERVE * height - drawnExtra));
    }
    const value = pad > 0 ? `${pad}px` : '';
    const container = list.parentElement;
    if (container && container.style.marginBottom !== value) container.style.marginBottom = value;
  }

  // The drawn cards more than KEEP_MARGIN window heights away from the view become empty boxes;
  // with `keep`, what is on screen stays in place. The first cards of the list and those around
  // the focus stay drawn.
  function undrawFarCards(cards, height, keep) {
    if (cards.length <= DRAWN_WHOLE) return;
    const far = height * KEEP_MARGIN;
    const kept = new Set(cards.slice(0, ALWAYS_DRAWN));
    const focused = document.activeElement?.closest ? document.activeElement.closest('.prompt-card') : null;
    const at = focused ? cards.indexOf(focused) : -1;
    if (at >= 0) for (let i = Math.max(0, at - 8); i < Math.min(cards.length, at + 9); i++) kept.add(cards[i]);
    const leaving = [];
    for (const card of drawnCards) {
      if (kept.has(card)) continue;
      const rect = card.getBoundingClientRect();
      if (rect.bottom < -far || rect.top > height + far) leaving.push(card);
    }
    if (leaving.length === 0) return;
    const place = keep ? viewPlace(cards) : null;
    for (const card of leaving) undrawCard(card);
    if (place) keepView(place);
  }

  function queueVisibleCheck() {
    if (visibleCheckQueued) return;
    visibleCheckQueued = true;
    requestAnimationFrame(() => {
      visibleCheckQueued = false;
      drawVisibleCards();
    });
  }

  // A new width of the list is taken by the next check of what is in view.
  function onResize() {
    queueVisibleCheck();
  }

  // One listener on the list serves every card: a card button calls its action with the card's
  // prompt id and keeps the click from going further; a click anywhere else on a card opens it.
  function onListClick(event) {
    const list = event.currentTarget;
    const target = event.target instanceof Element ? event.target : null;
    const card = target ? target.closest('.prompt-card') : null;
    const view = card && card.parentNode === list ? cardViews.get(card) : undefined;
    if (!view) return;
    const button = target.closest('button');
    if (button?.parentNode && card.contains(button) && button.parentNode.classList.contains('card-actions')) {
      event.stopPropagation();
      const action = CARD_ACTIONS[Array.prototype.indexOf.call(button.parentNode.children, button)];
      if (action) window[action.fn](view.id);
      return;
    }
    window.showPromptDetail(view.id);
  }

  // Focus moving through the cards (Tab) always finds the next cards drawn. The focused card stays
  // where it is: a button pressed with the pointer takes the focus, and cards drawn above it must
  // not move it away from under the pointer before the release.
  function onListFocus(event) {
    const target = event.target instanceof Element ? event.target : null;
    const card = target ? target.closest('.prompt-card') : null;
    const index = card ? shownCards.indexOf(card) : -1;
    if (index < 0) return;
    const end = Math.min(shownCards.length, index + 9);
    const start = Math.max(0, index - 8);
    // Mostly (a button pressed with the pointer, Tab within the cards in view) they are drawn
    // already, and nothing needs the layout.
    let undrawn = false;
    for (let i = start; i < end && !undrawn; i++) undrawn = cardViews.get(shownCards[i])?.drawn === false;
    if (!undrawn) return;
    const top = card.getBoundingClientRect().top;
    for (let i = start; i < end; i++) drawCard(shownCards[i]);
    const moved = card.getBoundingClientRect().top - top;
    if (moved !== 0) window.scrollBy(0, moved);
  }

  // End and Home take the page to the end and the top of the list at once. The engine's own
  // animated scroll would aim at the end of the list as laid out when the key was pressed, and
  // stop short once the cards it passes are drawn at their own heights.
  function onPageKey(event) {
    if ((event.key !== 'End' && event.key !== 'Home') || event.defaultPrevented || event.altKey || event.shiftKey) return;
    const target = event.target instanceof Element ? event.target : null;
    if (target && (target.isContentEditable || target.closest('input, textarea, select'))) return;
    // While a dialog is open the page behind does not scroll.
    if (pageLocked()) return;
    event.preventDefault();
    const page = document.scrollingElement || document.documentElement;
    if (event.key === 'Home') {
      window.scrollTo(0, 0);
      drawVisibleCards();
      return;
    }
    // Each drawing of the last cards may make the list longer or shorter: scroll to its end again
    // until it stays.
    for (let tries = 0; tries < 8; tries++) {
      const before = page.scrollHeight;
      window.scrollTo(0, before);
      drawVisibleCards();
      if (page.scrollHeight === before) break;
    }
  }

  function listenToList(list) {
    if (listsWithListeners.has(list)) return;
    listsWithListeners.add(list);
    list.addEventListener('click', onListClick);
    list.addEventListener('focusin', onListFocus);
    window.addEventListener('scroll', queueVisibleCheck, { passive: true });
    window.addEventListener('resize', onResize);
    window.addEventListener('keydown', onPageKey);
  }

  // The card of every prompt, in order: the one already built for its record, or a new one
  // (also for a record that appears twice).
  function cardsFor(prompts, count) {
    const cards = new Array(count);
    const wanted = new Set();
    for (let i = 0; i < count; i++) {
      const prompt = prompts[i];
      const keyed = isRecord(prompt);
      let card = keyed ? loadedCards.get(prompt) : undefined;
      if (!card || wanted.has(card)) {
        card = renderCard(prompt ?? {});
        if (keyed && !loadedCards.has(prompt)) loadedCards.set(prompt, card);
      }
      wanted.add(card);
      cards[i] = card;
    }
    return { cards, wanted };
  }

  // Makes the list hold exactly `cards`, in order: takes out everything else (the empty state,
  // cards of other prompts), then walks the cards in order, inserting each run of missing ones
  // in one step and moving any that stand out of order.
  function placeCards(list, cards, wanted, reload = false) {
    for (let node = list.firstChild; node !== null; ) {
      const next = node.nextSibling;
      if (!wanted.has(node)) {
        node.remove();
        undrawCard(node);
      }
      node = next;
    }
    let cursor = list.firstChild;
    let run = null;
    const placed = [];
    for (let i = 0; i < cards.length; i++) {
      const card = cards[i];
      if (card === cursor) {
        if (run) {
          list.insertBefore(run, cursor);
          run = null;
        }
        cursor = cursor.nextSibling;
      } else {
        if (!run) run = document.createDocumentFragment();
        run.append(card);
        if (reload) placed.push(i);
      }
    }
    if (run) list.insertBefore(run, cursor);
    shownCards = cards;
    if (cards.length <= DRAWN_WHOLE) for (const card of cards) drawCard(card);
    else {
      aroundViewLater = true;
      // A reload that changed a few cards draws them in place at once; one that changed many is
      // left to the check of what is in view.
      if (reload && placed.length <= DRAWN_WHOLE) drawPlacedNearDrawn(cards, placed);
    }
    queueVisibleCheck();
  }

  // Of the cards a reload has just put in place (`placed`, their indices in `cards`), those not
  // drawn that stand next to a drawn card (a changed card in its place, a card moved into the
  // drawn part) or among the first cards are drawn before the list is laid out: the first check
  // of what is in view would draw them anyway, after a layout of the whole list, and then lay the
  // list out again.
  function drawPlacedNearDrawn(cards, placed) {
    const isDrawn = (i) => i >= 0 && i < cards.length && cardViews.get(cards[i])?.drawn === true;
    const fresh = [];
    for (const i of placed) {
      if (cardViews.get(cards[i])?.drawn !== false) continue;
      if (i < ALWAYS_DRAWN || isDrawn(i - 1) || isDrawn(i + 1)) fresh.push(cards[i]);
    }
    for (const card of fresh) drawCard(card);
  }

  // Resolves after the next frame has been painted and the tasks queued until then have run,
  // or soon when the window paints no frames (hidden or minimised).
  function afterNextPaint() {
    return new Promise((resolve) => {
      let settled = false;
      const go = () => {
        if (settled) return;
        settled = true;
        resolve();
      };
      if (document.visibilityState === 'hidden') {
        setTimeout(go, 0);
        return;
      }
      requestAnimationFrame(() => setTimeout(() => setTimeout(go, 0), 0));
      setTimeout(go, 1000);
    });
  }

  // Draws `prompts`. With `staged` (a load that keeps no card), a long list first shows its first
  // cards and adds the rest once those are painted; the promise resolves when the list is
  // complete, or when a later drawing has taken over. `reload`: a load's drawing (see placeCards).
  function drawList(prompts, staged, reload = false) {
    pendingRest = null;
    const list = byId('promptList');
    if (!list) return Promise.resolve();
    listenToList(list);
    if (!prompts || prompts.length === 0) {
      for (const card of shownCards) undrawCard(card);
      shownCards = [];
      list.replaceChildren(loadFailure === null ? renderEmptyState() : renderLoadFailure(loadFailure));
      return Promise.resolve();
    }
    if (!staged || prompts.length <= DRAWN_WHOLE) {
      const { cards, wanted } = cardsFor(prompts, prompts.length);
      placeCards(list, cards, wanted, reload);
      return Promise.resolve();
    }
    const first = cardsFor(prompts, ALWAYS_DRAWN);
    placeCards(list, first.cards, first.wanted);
    const rest = {};
    pendingRest = rest;
    return afterNextPaint().then(() => {
      if (pendingRest !== rest) return;
      pendingRest = null;
      const { cards, wanted } = cardsFor(prompts, prompts.length);
      placeCards(list, cards, wanted);
    });
  }

  // A load's drawing: the cards built for the previous load's records go to their equal
  // successors; the others are built anew. A load that keeps no card is drawn in stages. A failed
  // load (its notice's text in `failure`) draws its empty list as that failure.
  function load(prompts, unchanged, failure) {
    loadFailure = failure;
    const previous = loadedCards;
    loadedCards = new WeakMap();
    let kept = 0;
    for (const [record, old] of unchanged) {
      const card = previous.get(old);
      if (!card) continue;
      loadedCards.set(record, card);
      kept += 1;
    }
    return drawList(prompts, kept === 0, true);
  }

  function show(prompts) {
    return drawList(prompts, false);
  }

  function setDark(value) {
    dark = value;
    for (const card of drawnCards) card.classList.toggle('dark-colours', dark);
    // The empty state, when shown, is the list's only child (a selector would look at every card).
    const first = byId('promptList')?.firstElementChild;
    if (first?.classList.contains('empty-state')) first.classList.toggle('dark-colours', dark);
  }

  function switchArrangement() {
    const list = byId('promptList');
    if (!list) return null;
    // The list keeps its width, and so the height of the cards not drawn; the cards change their
    // width and the next check draws those that come into view.
    isGridView = !isGridView;
    list.classList.toggle('list-view', !isGridView);
    queueVisibleCheck();
    return isGridView;
  }

  function focus() {
    const list = byId('promptList');
    if (!list) return;
    if (!list.hasAttribute('tabindex')) list.tabIndex = -1;
    list.focus({ preventScroll: true });
  }

  return { load, show, setDark, switchArrangement, focus };
}

const listView = createListView({ pageLocked: () => dialogs.pageLocked() });

export function renderPromptList(prompts) {
  listView.show(prompts);
}

// ---------------------------------------------------------------------------
// Search and categories
//
// Search owns its caches: the lower-cased name and content, and tags, of each record, made when
// the search box or the category filter first needs them. A load's records are new objects, so
// each load starts them afresh, keeping those of the records that the load left unchanged.
//   libraryLoaded(unchanged)  a load has replaced the library (`unchanged` as the list view gets it)
//   matching(prompts, query)  the prompts whose name, content or a tag contains the query
//   inCategory(prompts, key)  the prompts of a sidebar category
function createSearch() {
  let searchTexts = new WeakMap();
  let lowerTags = new WeakMap();
  // The last search: a longer query that contains it matches a subset of its result, in the
  // same order, so typing on only looks through that result.
  let lastSearch = null;

  function libraryLoaded(unchanged) {
    const texts = searchTexts;
    const tags = lowerTags;
    searchTexts = new WeakMap();
    lowerTags = new WeakMap();
    for (const [record, old] of unchanged) {
      if (texts.has(old)) searchTexts.set(record, texts.get(old));
      if (tags.has(old)) lowerTags.set(record, tags.get(old));
    }
  }

  function lowerTagsOf(prompt) {
    let tags = lowerTags.get(prompt);
    if (!tags) {
      tags = tagList(prompt).map((tag) => String(tag).toLowerCase());
      lowerTags.set(prompt, tags);
    }
    return tags;
  }

  function matchesQuery(prompt, query) {
    let texts = searchTexts.get(prompt);
    if (!texts) {
      texts = { name: String(prompt.name ?? '').toLowerCase(), content: String(prompt.content ?? '').toLowerCase() };
      searchTexts.set(prompt, texts);
    }
    return texts.name.includes(query) || texts.content.includes(query) || lowerTagsOf(prompt).some((tag) => tag.includes(query));
  }

  function matching(prompts, query) {
    const narrower = lastSearch !== null && lastSearch.source === prompts && query.includes(lastSearch.query);
    const candidates = narrower ? lastSearch.result : prompts;
    const result = candidates.filter((p) => matchesQuery(p, query));
    lastSearch = { source: prompts, query, result };
    return result;
  }

  // A lower-cased tag and a lower-cased keyword match when either contains the other.
  function tagMatchesKeyword(tag, keyword) {
    return tag.includes(keyword) || keyword.includes(tag);
  }

  // The prompts of each category already listed, for the library they were taken from: a load
  // gives a new library, whose categories are listed afresh.
  let categories = { source: null, lists: new Map() };

  function inCategory(prompts, key) {
    if (key === 'all') return prompts;
    if (categories.source !== prompts) categories = { source: prompts, lists: new Map() };
    const known = categories.lists.get(key);
    if (known) return known;
    let list;
    if (key === 'featured') list = prompts.filter((p) => p.pinned);
    else {
      const keywords = (Object.hasOwn(category_keywords, key) ? category_keywords[key] : []).map((kw) => kw.toLowerCase());
      list = prompts.filter((p) => lowerTagsOf(p).some((tag) => keywords.some((kw) => tagMatchesKeyword(tag, kw))));
    }
    categories.lists.set(key, list);
    return list;
  }

  return { libraryLoaded, matching, inCategory };
}

const search = createSearch();

export function filterBySearch() {
  const input = byId('searchInput');
  const query = (input ? input.value : '').toLowerCase();
  renderPromptList(search.matching(allPrompts, query));
}

export function selectCategory(event) {
  const entry = event.currentTarget;
  const key = entry.getAttribute('data-category');
  console.log('点击分类:', key);
  for (const item of document.querySelectorAll('.nav-item')) item.classList.remove('active');
  entry.classList.add('active');
  const list = search.inCategory(allPrompts, key);
  console.log('筛选后的提示词数量:', list.length);
  renderPromptList(list);
}

// ---------------------------------------------------------------------------
// Notices and confirmation

// The notices' colours are tokens of the style sheet (the notices carry their look inline).
const NOTICE_COLOURS = { success: 'var(--notice-success)', error: 'var(--notice-error)', info: 'var(--notice-info)' };

function noticeColour(kind) {
  return Object.hasOwn(NOTICE_COLOURS, kind) ? NOTICE_COLOURS[kind] : NOTICE_COLOURS.info;
}

export function showToast(message, type = 'info', options = {}) {
  const center = Boolean(options?.center);
  const persistent = Boolean(options?.persistent);
  const notice = el('div', `notification notification-${type}`, message);
  const look = center
    ? {
        position: 'fixed',
        top: '50%',
        left: '50%',
        transform: 'translate(-50%, -50%)',
        padding: '20px 30px',
        borderRadius: '12px',
        maxWidth: '400px',
        boxShadow: '0 8px 24px var(--notice-centred-shadow)',
        fontSize: '16px',
        textAlign: 'center',
        backdropFilter: 'blur(10px)',
      }
    : {
        position: 'fixed',
        top: '20px',
        right: '20px',
        padding: '12px 20px',
        borderRadius: '8px',
        maxWidth: '300px',
        boxShadow: '0 4px 12px var(--notice-shadow)',
      };
  Object.assign(notice.style, look, {
    color: 'var(--text-on-colour)',
    fontWeight: '500',
    overflowWrap: 'break-word',
    wordWrap: 'break-word',
    zIndex: '10000',
    transition: 'all 0.3s ease',
    background: noticeColour(type),
  });
  document.body.appendChild(notice);

  if (!persistent) {
    setTimeout(() => {
      if (!notice.isConnected) return;
      notice.style.opacity = '0';
      notice.style.transform = center ? 'translate(-50%, -50%) scale(0.9)' : 'translateX(100%)';
      setTimeout(() => {
        if (notice.isConnected) notice.remove();
      }, 300);
    }, 3000);
  }
  return notice;
}

// ---------------------------------------------------------------------------
// Dialogs and focus
//
// The open dialogs (the form, the detail view, confirmations, the update dialogs), lowest first.
// The topmost one owns the keyboard: the sidebar, the main container and every dialog under it
// are inert, so nothing there keeps or takes the focus and no key acts on it. Tab and Shift+Tab go
// round inside the topmost dialog, and closing a dialog gives the focus back to where it was
// before it opened. Ctrl+F alone may reach behind a dialog, to the search box. While any dialog
// is open the page behind does not scroll, and the rest of a click that opened or closed one
// reaches nothing.
//
// The rest of the page uses only what `createDialogs` returns:
//   opened(element, kind, initialFocus)  a dialog has been shown (kind: a key of DIALOG_LAYER;
//                                        initialFocus: a function giving the element to focus)
//   closed(element)                      a dialog has been hidden or taken out
//   leaving(element)                     the same, giving the page behind back only when the
//                                        returned function runs (see below)
//   leavingWith(element, reload)         the same, giving the page behind back together with the
//                                        list that `reload` draws (see below); a promise of that
//   releaseWith(release, reload)         runs what `leaving` returned together with that list
//   settleFocus()                        after a reload: a focus lost with its card goes to the list
//   releaseSearchBox(search)             Ctrl+F: the search box behind the dialogs may take the focus
//   moveFocus(event)                     Tab and Shift+Tab
//   bindInput()                          installs the listeners that tell keys from the pointer
//   pageLocked()                         whether the page behind the dialogs is held still
// `focusPage` gives the focus to the page when no dialog and no element takes it.
function createDialogs({ focusPage }) {
  // Stacking order of the kinds, as the style sheet paints them: the form above the detail view
  // (Ctrl+N opens it from there), confirmations and the new-version dialog above both, the update
  // progress above everything. Of two dialogs of one level the later one lies on top.
  const DIALOG_LAYER = { detail: 1, form: 2, confirm: 3, update: 3, progress: 4 };
  const openDialogs = []; // { element, layer, returnFocus, initialFocus }
  let searchReleased = false; // Ctrl+F has opened the search box behind the open dialogs
  let searchBlurBound = false;
  // Whether the last input was a key rather than the pointer.
  let keyboardInput = false;

  function topDialog() {
    return openDialogs.length > 0 ? openDialogs[openDialogs.length - 1] : null;
  }

  function pageRegions() {
    return [document.querySelector('.sidebar'), document.querySelector('.main-container')].filter(Boolean);
  }

  // The page behind the dialogs does not scroll while one is open (overflow "hidden" on the body
  // stops keys and the wheel there, while the dialogs' own areas still scroll). The scroll bar that
  // this hides leaves its width as padding, so the list behind keeps its width and its place.
  function setBodyScrollLocked(locked) {
    const body = document.body;
    if (locked === (body.style.overflow === 'hidden')) return;
    const barWidth = locked ? window.innerWidth - document.documentElement.clientWidth : 0;
    body.style.overflow = locked ? 'hidden' : '';
    body.style.paddingRight = barWidth > 0 ? `${barWidth}px` : '';
  }

  function pageLocked() {
    return document.body.style.overflow === 'hidden';
  }

  function applyInert() {
    const top = topDialog();
    if (!top) searchReleased = false;
    setBodyScrollLocked(top !== null);
    const search = byId('searchInput');
    for (const region of pageRegions()) {
      region.inert = top !== null && !(searchReleased && search && region.contains(search));
    }
    for (const dialog of openDialogs) dialog.element.inert = dialog !== top;
    // Nothing that has just become inert keeps the focus (a card button behind a confirmation
    // would otherwise still take Enter and Space).
    const active = document.activeElement;
    if (active && active !== document.body && active.closest('[inert]')) active.blur();
  }

  function focusedElement() {
    const active = document.activeElement;
    return active && active !== document.body ? active : null;
  }

  // Focuses `target` when it can take the focus; true when it did.
  function tryFocus(target, options) {
    if (!target?.isConnected) return false;
    target.focus(options);
    return document.activeElement === target;
  }

  // The focus options for a focus that the page moves itself: in answer to a key it shows as the
  // engine's own keyboard focus does. The engine marks a focus moved by script `:focus-visible` only
  // while its last focus came from the keyboard, so after a click (a dialog opened by the pointer)
  // the focus that Tab moves inside a dialog would show no look at all unless asked for.
  function focusOptions(options = {}) {
    return keyboardInput ? { ...options, focusVisible: true } : options;
  }

  // Where the focus goes when the dialog it was in has closed: back to `target`, else into the
  // dialog now on top, else to the page.
  function returnFocus(target) {
    if (tryFocus(target, focusOptions({ preventScroll: true }))) return;
    const top = topDialog();
    if (top) {
      if (!tryFocus(top.initialFocus?.(), focusOptions())) {
        const active = document.activeElement;
        if (active && active !== document.body && !top.element.contains(active)) active.blur();
      }
      return;
    }
    focusPage();
  }

  // After a reload has replaced the cards, a focused card button is gone with its card; the
  // focus then goes to the page instead of being lost.
  function settleFocus() {
    if (topDialog()) return;
    if (!focusedElement()) focusPage();
  }

  function dialogOpened(element, kind, initialFocus = null) {
    armClickShield();
    let dialog = openDialogs.find((entry) => entry.element === element);
    if (!dialog) {
      dialog = { element, layer: DIALOG_LAYER[kind], returnFocus: focusedElement(), initialFocus };
      let at = openDialogs.length;
      while (at > 0 && openDialogs[at - 1].layer > dialog.layer) at -= 1;
      openDialogs.splice(at, 0, dialog);
    }
    applyInert();
    if (dialog === topDialog() && !tryFocus(initialFocus?.(), focusOptions())) {
      // No element of it takes the focus (the detail view, a confirmation): the focus leaves the
      // page behind all the same.
      const active = focusedElement();
      if (active && !element.contains(active)) active.blur();
    }
  }

  function dialogClosed(element) {
    dialogLeaving(element)();
  }

  // The longest a closed dialog's page behind waits for the reload it is given back with.
  const RELOAD_WAIT_MS = 1000;

  // A dialog closed by a change that reloads the list: the page behind comes back in the same
  // task that draws the reloaded list, so one restyle and layout of the cards serves both (given
  // back on its own first, the page behind is laid out twice, and the reload's reply waits behind
  // the first). A reload slower than RELOAD_WAIT_MS gives it back meanwhile. The dialog itself
  // leaves the stack at once and fades out as usual. Resolves once the page behind is back.
  function dialogLeavingWith(element, reload) {
    return releaseWith(dialogLeaving(element), reload);
  }

  function releaseWith(release, reload) {
    return new Promise((resolve) => {
      const giveBack = () => {
        release();
        resolve();
      };
      const timer = setTimeout(giveBack, RELOAD_WAIT_MS);
      Promise.resolve(reload).finally(() => {
        clearTimeout(timer);
        giveBack();
      });
    });
  }

  // Takes a closing dialog off the stack at once and returns what gives the page behind back: its
  // inert state, its scroll bar and the focus. With thousands of cards behind, that restyles and
  // lays out all of them, so a caller may run it a little later (once its request has gone out)
  // instead of before; until then the page behind stays inert. A dialog opened meanwhile takes
  // over as usual, and a focus that has gone elsewhere meanwhile stays there.
  function dialogLeaving(element) {
    const at = openDialogs.findIndex((entry) => entry.element === element);
    if (at < 0) return () => {};
    armClickShield();
    const [dialog] = openDialogs.splice(at, 1);
    const wasTop = at === openDialogs.length;
    const above = openDialogs[at];
    // A dialog opened from inside this one gives the focus back to where this one would have.
    if (above && (!above.returnFocus || element.contains(above.returnFocus))) above.returnFocus = dialog.returnFocus;
    const focusWasInside = !focusedElement() || element.contains(document.activeElement);
    // While it fades out nothing in it takes the focus.
    element.inert = true;
    let done = false;
    return () => {
      if (done) return;
      done = true;
      applyInert();
      // A focus that Ctrl+F has moved to the search box stays there.
      const focusStayed = !focusedElement() || element.contains(document.activeElement);
      if (wasTop && focusWasInside && focusStayed) returnFocus(dialog.returnFocus);
    };
  }

  // The rest of a click that has just opened or closed a dialog: the second click of a double
  // click (or a third) would otherwise land on what now lies under the pointer, such as the card
  // under a confirmation's OK button. The engine counts a click that follows within the system's
  // double-click time and distance as the next of a chain (`detail` 2, 3, ...); while such a chain
  // goes on, its mouse events are stopped before anything in the page sees them. The first press
  // of a new chain ends the shield.
  const CHAIN_WINDOW_MS = 500; // a dialog that opens or closes this long after a click arms no shield
  let lastClick = { time: -Infinity, count: 0 };
  let shieldedCount = 0; // the click count of the click that armed the shield, 0 when unarmed

  function armClickShield() {
    if (!keyboardInput && performance.now() - lastClick.time <= CHAIN_WINDOW_MS) shieldedCount = lastClick.count;
  }

  function onMouseInput(event) {
    if (!event.isTrusted) return;
    keyboardInput = false;
    if (shieldedCount > 0) {
      if (event.type === 'mousedown' && event.detail <= shieldedCount) {
        shieldedCount = 0;
      } else if (event.detail > shieldedCount || event.type === 'dblclick') {
        event.preventDefault();
        event.stopImmediatePropagation();
        return;
      }
    }
    if (event.type === 'click') lastClick = { time: performance.now(), count: Math.max(1, event.detail) };
  }

  function bindDialogInput() {
    for (const type of ['mousedown', 'mouseup', 'click', 'dblclick']) window.addEventListener(type, onMouseInput, true);
    window.addEventListener(
      'keydown',
      (event) => {
        if (!event.isTrusted) return;
        keyboardInput = true;
        // A key ends the click chain: a click after it is a click of its own.
        shieldedCount = 0;
      },
      true,
    );
  }

  // The elements of `root` that Tab stops at, in document order.
  function tabStops(root) {
    const candidates = root.querySelectorAll('a[href], button, input, select, textarea, [tabindex]');
    return [...candidates].filter(
      (node) =>
        !node.disabled &&
        node.tabIndex >= 0 &&
        !node.closest('[inert]') &&
        node.getClientRects().length > 0 &&
        getComputedStyle(node).visibility === 'visible',
    );
  }

  // Tab and Shift+Tab while a dialog is open: the next or previous stop of the topmost dialog,
  // going round at its ends, shown as keyboard focus.
  function moveFocusInDialog(event) {
    const top = topDialog();
    if (!top) return;
    event.preventDefault();
    const stops = tabStops(top.element);
    if (stops.length === 0) return;
    const at = stops.indexOf(document.activeElement);
    let next;
    if (event.shiftKey) next = at <= 0 ? stops.length - 1 : at - 1;
    else next = at < 0 || at === stops.length - 1 ? 0 : at + 1;
    stops[next].focus({ focusVisible: true });
  }

  // Ctrl+F with a dialog open: the search box behind it may take the focus; as soon as the focus
  // leaves the box, the page behind is inert again.
  function releaseSearchBox(search) {
    if (!topDialog()) return;
    searchReleased = true;
    applyInert();
    if (!searchBlurBound) {
      searchBlurBound = true;
      search.addEventListener('blur', () => {
        if (!searchReleased) return;
        searchReleased = false;
        applyInert();
      });
    }
  }

  return {
    opened: dialogOpened,
    closed: dialogClosed,
    leaving: dialogLeaving,
    leavingWith: dialogLeavingWith,
    releaseWith,
    settleFocus,
    releaseSearchBox,
    moveFocus: moveFocusInDialog,
    bindInput: bindDialogInput,
    pageLocked,
  };
}

const dialogs = createDialogs({ focusPage: () => listView.focus() });

// Puts every scrolled area of a dialog back to its top, so it opens at its beginning.
function scrollToTop(element) {
  for (const node of [element, ...element.querySelectorAll('*')]) {
    if (node.scrollTop !== 0) node.scrollTop = 0;
  }
}

// Shift+Tab arrives with the key "Unidentified" in this engine; its code still names Tab.
function isTabKey(event) {
  return event.key === 'Tab' || (event.key === 'Unidentified' && event.code === 'Tab');
}

export function showConfirm(message) {
  return askConfirm(message).then(({ confirmed, release }) => {
    release();
    return confirmed;
  });
}

// Asks as `showConfirm` does and resolves with the answer and `release`, which gives the page
// behind back (see `leaving` of the dialogs); the question itself has left the page when this
// resolves. The caller must run `release` (it may run it more than once).
function askConfirm(message) {
  return new Promise((resolve) => {
    const overlay = el('div', 'overlay confirm-modal');
    const container = el('div', 'confirm-container');

    const iconBand = el('div', 'confirm-icon');
    iconBand.append(icon('fa-exclamation-triangle'));

    const content = el('div', 'confirm-content');
    content.append(el('div', 'confirm-title', '确认操作'), el('div', 'confirm-message', message));

    const actions = el('div', 'confirm-actions');
    const cancel = el('button', 'btn btn-secondary');
    cancel.id = 'confirmCancel';
    cancel.type = 'button';
    cancel.append(icon('fa-times'), document.createTextNode('取消'));
    const ok = el('button', 'btn btn-danger');
    ok.id = 'confirmOk';
    ok.type = 'button';
    ok.append(icon('fa-check'), document.createTextNode('确定'));
    actions.append(cancel, ok);

    container.append(iconBand, content, actions);
    overlay.append(container);

    let answered = false;
    const onKey = (event) => {
      if (event.key === 'Escape') answer(false);
    };
    function answer(value) {
      if (answered) return;
      answered = true;
      document.removeEventListener('keydown', onKey);
      overlay.remove();
      const release = dialogs.leaving(overlay);
      resolve({ confirmed: value, release });
    }
    ok.addEventListener('click', () => answer(true));
    cancel.addEventListener('click', () => answer(false));
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) answer(false);
    });
    document.addEventListener('keydown', onKey);
    document.body.appendChild(overlay);
    // No button takes the focus: Enter means nothing here.
    dialogs.opened(overlay, 'confirm');
  });
}

// ---------------------------------------------------------------------------
// Theme, view, shortcuts, dates
//
// The theme lives in the body's class alone; a change of it tells the list view, which colours
// what it draws itself.

function applyTheme(dark) {
  const body = document.body;
  body.classList.remove(dark ? 'theme-light' : 'theme-dark');
  body.classList.add(dark ? 'theme-dark' : 'theme-light');
  listView.setDark(dark);
  const toggle = byId('themeToggle');
  if (toggle) toggle.replaceChildren(icon(dark ? 'fa-sun' : 'fa-moon'));
}

function storeTheme(value) {
  try {
    localStorage.setItem('theme', value);
  } catch (error) {
    console.error('保存主题失败:', error);
  }
}

export function toggleTheme() {
  const dark = document.body.classList.contains('theme-light');
  applyTheme(dark);
  storeTheme(dark ? 'dark' : 'light');
}

export function restoreTheme() {
  let stored = null;
  try {
    stored = localStorage.getItem('theme');
  } catch (error) {
    console.error('读取主题失败:', error);
  }
  applyTheme((stored ?? 'light') === 'dark');
}

export function toggleView() {
  const toggle = byId('viewToggle');
  if (!toggle) return;
  const grid = listView.switchArrangement();
  if (grid === null) return;
  toggle.replaceChildren(icon(grid ? 'fa-list' : 'fa-th'));
}

export function bindShortcuts() {
  dialogs.bindInput();
  document.addEventListener('keydown', (event) => {
    const command = event.ctrlKey || event.metaKey;
    if (command && event.key === 'n') {
      event.preventDefault();
      openPromptModal();
    } else if (command && event.key === 'f') {
      event.preventDefault();
      const search = byId('searchInput');
      if (search) {
        dialogs.releaseSearchBox(search);
        search.focus({ focusVisible: true });
        search.select();
      }
    } else if (isTabKey(event) && !event.ctrlKey && !event.altKey && !event.metaKey) {
      dialogs.moveFocus(event);
    } else if (event.key === 'Escape') {
      const detail = byId('detailModal');
      const modal = byId('modal');
      if (detail?.classList.contains('show')) {
        closePromptDetail();
      } else if (modal?.classList.contains('show')) {
        closePromptModal();
      }
    }
  });
}

// One formatter for every card: building one per call (as toLocaleDateString does) dominates
// redrawing a long list. Same text as toLocaleDateString('zh-CN'), local time zone.
const zhDateFormat = new Intl.DateTimeFormat('zh-CN');

export function formatDate(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? 'Invalid Date' : zhDateFormat.format(date);
}

export function showSettingsNotice() {
  showToast('设置功能开发中...', 'info');
}

// ---------------------------------------------------------------------------
// Prompt form

// A rough token estimate for the counter under the content box: one token per
// CJK character, one per four other non-blank characters.
function estimateTokens(text) {
  let cjk = 0;
  let other = 0;
  for (const ch of text) {
    if (/[\u3000-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef]/.test(ch)) cjk += 1;
    else if (!/\s/.test(ch)) other += 1;
  }
  return cjk + Math.ceil(other / 4);
}

function updateTokenCount() {
  const counter = byId('tokenCount');
  const content = byId('content');
  if (counter && content) counter.textContent = String(estimateTokens(content.value));
}

function setSubmitLabel(text) {
  const label = byId('submitText');
  if (label) label.textContent = text;
}

export function fillPromptForm(prompt) {
  const set = (id, value) => {
    const field = byId(id);
    if (field) field.value = value ?? '';
  };
  set('name', prompt.name);
  set('source', prompt.source);
  set('content', prompt.content);
  set('notes', prompt.notes);
  set('tags', Array.isArray(prompt.tags) ? prompt.tags.join(', ') : '');
}

// Splits the tags text at ASCII commas, trims each piece and drops empty ones.
export function splitTags(text) {
  if (text === '') return [];
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece.length > 0);
}

// The form dialog: opening it in create or edit mode, closing it, and its submission. It
// remembers which prompt filled it (edit mode) and nothing else.
function createFormDialog() {
  // The id of the prompt the form was filled from (edit mode), or null (create mode).
  let editingPromptId = null;

  function open(prompt) {
    const modal = byId('modal');
    if (!modal) return;
    modal.classList.add('show');
    const title = byId('modalTitle');
    if (prompt) {
      if (title) title.textContent = '编辑提示词';
      fillPromptForm(prompt);
      editingPromptId = prompt.id;
      setSubmitLabel('保存修改');
    } else {
      if (title) title.textContent = '创建提示词';
      const form = byId('promptForm');
      if (form) form.reset();
      editingPromptId = null;
      setSubmitLabel('创建提示词');
    }
    updateTokenCount();
    scrollToTop(modal);
    dialogs.opened(modal, 'form', () => byId('name'));
  }

  function close() {
    const modal = byId('modal');
    if (modal) modal.classList.remove('show');
    if (modal) dialogs.closed(modal);
  }

  // Closes the form and reloads the list: the form fades out at once, and the page behind it
  // comes back with the reloaded list (see `leavingWith` of the dialogs).
  async function closeAndReload() {
    const reload = loadPrompts();
    const modal = byId('modal');
    if (modal) {
      modal.classList.remove('show');
      await dialogs.leavingWith(modal, reload);
    }
    await reload;
    dialogs.settleFocus();
  }

  async function submit(event) {
    if (event) event.preventDefault();
    const form = byId('promptForm');
    if (!form) return;
    const data = new FormData(form);
    const read = (key) => {
      const value = data.get(key);
      return value === null ? '' : String(value);
    };
    const name = read('name');
    const source = read('source');
    const tags = splitTags(read('tags'));
    const content = read('content');
    const notes = read('notes');
    const sourceArg = source === '' ? null : source;
    const notesArg = notes === '' ? null : notes;

    if (editingPromptId !== null) {
      // Edit mode: change the prompt the form was opened from, keeping its
      // earlier text as a version in its history.
      try {
        await invokeCommand('update_prompt', {
          id: editingPromptId,
          name,
          source: sourceArg,
          notes: notesArg,
          tags,
          content,
          saveAsVersion: true,
          versionType: 'patch',
        });
        showToast('提示词更新成功！', 'success');
        await closeAndReload();
      } catch (error) {
        console.error('更新失败:', error);
        showToast(`更新失败: ${errorText(error)}`, 'error');
      }
      return;
    }

    try {
      await invokeCommand('create_prompt', { name, source: sourceArg, notes: notesArg, tags, content });
      showToast('提示词创建成功！', 'success');
      await closeAndReload();
    } catch (error) {
      console.error('创建失败:', error);
      showToast(`创建失败: ${errorText(error)}`, 'error');
    }
  }

  return { open, close, submit };
}

const formDialog = createFormDialog();

export function openPromptModal(prompt) {
  formDialog.open(prompt);
}

export function closePromptModal() {
  formDialog.close();
}

export function submitPromptForm(event) {
  return formDialog.submit(event);
}

// ---------------------------------------------------------------------------
// Detail dialog and card actions

function setDetailPinState(pinned) {
  const button = byId('detailPinBtn');
  const label = byId('detailPinText');
  if (button) button.className = pinned ? 'btn btn-outline pinned' : 'btn btn-outline';
  if (label) label.textContent = pinned ? '取消置顶' : '置顶';
}

export function showPromptDetail(id) {
  const prompt = findPrompt(id);
  if (!prompt) return;
  const dialog = byId('detailModal');
  if (!dialog) return;

  const setText = (elementId, value) => {
    const node = byId(elementId);
    if (node) node.textContent = value ?? '';
  };
  const setShown = (elementId, shown, display) => {
    const node = byId(elementId);
    if (node) node.style.display = shown ? display : 'none';
  };

  setText('detailName', prompt.name);
  setText('detailSource', prompt.source);
  setShown('detailSourceItem', isNonEmptyText(prompt.source), 'flex');
  setText('detailUpdatedAt', formatDate(prompt.updated_at));

  const tags = tagList(prompt);
  const tagBox = byId('detailTags');
  if (tagBox) tagBox.replaceChildren(...tags.map((tag) => el('span', 'tag', tag)));
  setShown('detailTagsContainer', tags.length > 0, 'block');

  setText('detailContent', prompt.content);
  setText('detailNotes', prompt.notes);
  setShown('detailNotesContainer', isNonEmptyText(prompt.notes), 'block');

  setDetailPinState(Boolean(prompt.pinned));

  // One click handler per button, always for the prompt shown last.
  const copyBtn = byId('detailCopyBtn');
  if (copyBtn) copyBtn.onclick = () => copyPrompt(id);
  const editBtn = byId('detailEditBtn');
  if (editBtn)
    editBtn.onclick = () => {
      closePromptDetail();
      editPrompt(id);
    };
  const pinBtn = byId('detailPinBtn');
  if (pinBtn)
    pinBtn.onclick = async () => {
      await togglePin(id);
      const reloaded = findPrompt(id);
      if (reloaded) setDetailPinState(Boolean(reloaded.pinned));
    };

  scrollToTop(dialog);
  dialog.classList.add('show');
  dialogs.opened(dialog, 'detail');
}

export function closePromptDetail() {
  const dialog = byId('detailModal');
  if (dialog) dialog.classList.remove('show');
  if (dialog) dialogs.closed(dialog);
}

export async function copyPrompt(id) {
  const prompt = findPrompt(id);
  if (!prompt) return;
  try {
    await navigator.clipboard.writeText(prompt.content);
    showToast('已复制到剪贴板', 'success');
  } catch (error) {
    console.error('复制失败:', error);
    showToast('复制失败', 'error');
  }
}

export function editPrompt(id) {
  const prompt = findPrompt(id);
  if (!prompt) return;
  openPromptModal(prompt);
}

// The prompts whose deletion is being asked or carried out: a second delete of the same prompt
// meanwhile (its card button pressed again) asks nothing and deletes nothing.
const deletesUnderWay = new Set();

export async function deletePrompt(id) {
  if (deletesUnderWay.has(id)) return;
  deletesUnderWay.add(id);
  try {
    await askAndDelete(id);
  } finally {
    deletesUnderWay.delete(id);
  }
}

async function askAndDelete(id) {
  console.log('删除提示词:', id, '类型:', typeof id);
  // The question leaves the page at the answer; the page behind it comes back with the list that
  // the reload after the delete draws (see `leavingWith` of the dialogs).
  const { confirmed, release } = await askConfirm('确定要删除这个提示词吗？');
  console.log('用户确认结果:', confirmed);
  if (!confirmed) {
    release();
    console.log('用户取消了删除操作');
    return;
  }
  try {
    console.log('开始删除提示词:', id);
    const result = await invokeCommand('delete_prompt', { id });
    console.log('删除操作返回结果:', result);
    showToast('删除成功', 'success');
    const reload = loadPrompts();
    await dialogs.releaseWith(release, reload);
    await reload;
    dialogs.settleFocus();
  } catch (error) {
    release();
    console.error('删除失败:', error);
    console.error('错误详情:', JSON.stringify(error));
    showToast(`删除失败: ${errorText(error)}`, 'error');
  }
}

export async function togglePin(id) {
  try {
    await invokeCommand('toggle_pin', { id });
    await loadPrompts();
  } catch (error) {
    console.error('置顶操作失败:', error);
    showToast('操作失败', 'error');
  }
}

// The cards call these by name.
window.showPromptDetail = showPromptDetail;
window.copyPrompt = copyPrompt;
window.editPrompt = editPrompt;
window.deletePrompt = deletePrompt;
window.togglePin = togglePin;

// ---------------------------------------------------------------------------
// Export and import

// The save-dialog module, loaded on first use and kept.
const loadSaveDialog = (() => {
  let saveDialogModule = null;
  return async () => {
    if (!saveDialogModule) saveDialogModule = await import('./index-BMIEzzn5.js');
    return saveDialogModule;
  };
})();

// "quillcase-export-YYYY-MM-DD.json" with today's date in UTC.
export function exportFileName(now = new Date()) {
  return `quillcase-export-${now.toISOString().split('T')[0]}.json`;
}

export async function exportPrompts() {
  console.log('开始导出提示词...');
  try {
    const { save } = await loadSaveDialog();
    const filePath = await save({
      defaultPath: exportFileName(),
      filters: [{ name: 'JSON文件', extensions: ['json'] }],
    });
    if (!filePath) {
      showToast('导出已取消', 'info');
      return;
    }
    console.log('用户选择的保存路径:', filePath);
    await invokeCommand('export_data_to_file', { filePath });
    const data = await invokeCommand('export_data', {});
    const count = data && Array.isArray(data.prompts) ? data.prompts.length : 0;
    console.log(`导出完成: ${filePath}`);
    showToast(`成功导出 ${count} 个提示词到 ${filePath}`, 'success');
  } catch (error) {
    console.error('导出失败:', error);
    showToast(`导出失败: ${errorText(error)}`, 'error');
  }
}

async function importFile(file) {
  console.log('开始导入文件:', file.name);
  try {
    let text = await file.text();
    let data = JSON.parse(text);
    // The file's text (twice its size as a script string) is not needed once parsed.
    text = null;
    if (!Array.isArray(data.prompts)) throw new Error('无效的文件格式：缺少 prompts 数组');
    const count = data.prompts.length;
    console.log(`准备导入 ${count} 个提示词`);
    // The page behind the question comes back once the import has been sent, while it runs.
    const { confirmed, release } = await askConfirm(`确定要导入 ${count} 个提示词吗？这将替换现有的全部提示词。`);
    if (!confirmed) {
      release();
      showToast('导入已取消', 'info');
      return;
    }
    const imported = invokeCommand('import_data', { data });
    // The document has gone out as text; the parsed one is not needed any more either.
    data = null;
    release();
    await imported;
    await loadPrompts();
    console.log(`导入完成: ${count} 个提示词`);
    showToast(`导入成功！共导入 ${count} 个提示词`, 'success');
  } catch (error) {
    console.error('导入失败:', error);
    showToast(`导入失败: ${errorText(error)}`, 'error');
  }
}

// Opens the file chooser of an import. The file input of the last import is kept until its
// chooser has been answered: the input is not placed in the page, so without this reference only
// its own listener would hold it, and a garbage collection while the chooser is open would take
// it, and the answer with it. It is kept past a cancel (the engine may report one before the
// files arrive, as under WebDriver) until the next import replaces it.
export const importPrompts = (() => {
  let pendingImportInput = null;
  return function importPrompts() {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.json';
    input.addEventListener('change', () => {
      if (pendingImportInput === input) pendingImportInput = null;
      const file = input.files?.[0];
      if (!file) return;
      importFile(file);
    });
    pendingImportInput = input;
    input.click();
  };
})();

// ---------------------------------------------------------------------------
// Prompt improvement through the AI chat-completions service

const AI_CHAT_PATH = '/api/paas/v4/chat/completions';
const AI_DEFAULT_BASE_URL = 'https://open.bigmodel.cn';
const AI_MODEL = 'glm-4.5-flash';
const AI_NO_KEY_MESSAGE = '未配置 AI 服务的 API 密钥（QUILLCASE_AI_API_KEY），无法优化提示词';

const OPTIMIZE_SYSTEM_MESSAGE = [
  '# 角色 (Role)',
  '你是一名提示词生成专家，擅长用RTF结构重构提示词。',
  '',
  '# 任务 (Task)',
  '请根据用户提供的提示词，生成一个经过优化的中文版本提示词。',
  '',
  '## 要求 (Requirements)',
  '1. 严格遵循RTF结构，完整包含角色（Role）、任务（Task）和格式（Format）三个部分。',
  '2. 遵循奥卡姆剃刀原则，保持提示词精简，删除冗余指令。',
  '3. 按照金字塔原理组织指令，层次分明。',
  '4. 依据福格行为模型(B=MAP)，让行为建议具体、可执行。',
  '',
  '## 实现目标 (Objectives)',
  '通过优化，使提示词达到以下目标：',
  '1. 角色定位更清晰、更专业。',
  '2. 任务描述更明确、更具体。',
  '3. 输出格式更规范、更易用。',
  '4. 整体结构更合理。',
  '5. 让AI给出更好的回答。',
  '',
  '# 格式 (Format)',
  '1. 以Markdown格式输出完整的RTF提示词。',
  '2. 必须包含明确的角色（Role）、任务（Task）和格式（Format）部分。',
  '3. 提供必要的细节与约束条件。',
  '4. 只返回优化后的提示词，不要添加任何解释。',
].join('\n');

// The installation's AI settings, handed over by the host. The key is only
// ever sent in the Authorization header, never logged or shown.
function aiSettings() {
  const ai = window.__QUILLCASE__?.ai || {};
  const apiKey = typeof ai.apiKey === 'string' && ai.apiKey.length > 0 ? ai.apiKey : null;
  const base = typeof ai.baseUrl === 'string' && ai.baseUrl.length > 0 ? ai.baseUrl : AI_DEFAULT_BASE_URL;
  return { apiKey, baseUrl: base.replace(/\/+$/, '') };
}

export async function requestOptimizedPrompt(text) {
  try {
    const { apiKey, baseUrl } = aiSettings();
    if (!apiKey) throw new Error(AI_NO_KEY_MESSAGE);
    const body = {
      model: AI_MODEL,
      messages: [
        { role: 'system', content: OPTIMIZE_SYSTEM_MESSAGE },
        { role: 'user', content: `请优化以下提示词：\n\n${text}` },
      ],
      temperature: 0.6,
      stream: false,
    };
    const response = await fetch(baseUrl + AI_CHAT_PATH, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${apiKey}` },
      body: JSON.stringify(body),
    });
    if (!response.ok) {
      const errorBody = await response.text();
      console.error('API响应错误:', response.status, response.statusText, errorBody);
      throw new Error(`API请求失败: ${response.status} ${response.statusText} - ${errorBody}`);
    }
    const data = await response.json();
    console.log('API响应数据:', data);
    const first = data && Array.isArray(data.choices) && data.choices.length > 0 ? data.choices[0] : null;
    if (first && first.message !== undefined && first.message !== null) {
      return first.message.content.trim();
    }
    console.error('API返回数据格式错误:', data);
    throw new Error('API返回数据格式错误');
  } catch (error) {
    console.error('调用智谱AI API失败:', error);
    if (error instanceof Error) throw error;
    throw new Error('调用智谱AI API时发生未知错误');
  }
}

// Takes a persistent centred notice away with its fade.
function dismissCentredNotice(notice) {
  if (!notice) return;
  notice.style.opacity = '0';
  notice.style.transform = 'translate(-50%, -50%) scale(0.9)';
  setTimeout(() => {
    if (notice.isConnected) notice.remove();
  }, 300);
}

export async function optimizePrompt() {
  const contentBox = byId('content');
  if (!contentBox || contentBox.value.trim() === '') {
    showToast('请先输入提示词内容', 'error');
    return;
  }
  if (!aiSettings().apiKey) {
    showToast(AI_NO_KEY_MESSAGE, 'error');
    return;
  }
  const original = contentBox.value;
  const button = byId('optimizePromptBtn');
  const savedChildren = button ? Array.from(button.childNodes) : [];
  if (button) {
    button.disabled = true;
    button.replaceChildren(icon('fa-spinner fa-spin'));
  }
  const notice = showToast('正在优化提示词...', 'info', { center: true, persistent: true });
  try {
    const result = await requestOptimizedPrompt(original);
    dismissCentredNotice(notice);
    if (result && result.trim() !== original.trim()) {
      contentBox.value = result;
      showToast('提示词优化完成！', 'success');
      contentBox.dispatchEvent(new Event('input', { bubbles: false }));
    } else {
      showToast('优化失败，请稍后重试', 'error');
    }
  } catch (error) {
    console.error('优化提示词失败:', error);
    dismissCentredNotice(notice);
    showToast(`优化失败: ${errorText(error)}`, 'error');
  } finally {
    if (button) {
      button.disabled = false;
      button.replaceChildren(...savedChildren);
    }
  }
}

// ---------------------------------------------------------------------------
// Update check

export function setUpdateButtonState(state) {
  const button = byId('checkUpdateBtn');
  if (!button) return;
  button.classList.remove('checking', 'has-update');
  if (state === 'checking') {
    button.classList.add('checking');
    button.title = '正在检查更新...';
  } else if (state === 'has-update') {
    button.classList.add('has-update');
    button.title = '发现新版本！点击更新';
  } else {
    button.title = '检查更新';
  }
}

export function scheduleUpdateCheck() {
  setTimeout(() => runUpdateCheck(false), 5000);
}

export async function checkUpdate() {
  const reply = await invokeCommand('plugin:updater|check', {});
  if (!reply) return null;
  return {
    rid: reply.rid,
    currentVersion: reply.currentVersion,
    version: reply.version,
    date: reply.date,
    body: reply.body,
    rawJson: reply.rawJson,
    available: true,
  };
}

// A channel handed to the host with a command: the host delivers messages
// to `onmessage` by the channel's id.
class Channel {
  static #next = 1;
  constructor(onmessage) {
    this.id = Channel.#next++;
    this.onmessage = onmessage;
    const name = `__quillcaseChannel${this.id}`;
    window[name] = (message) => this.onmessage(message);
  }
  toJSON() {
    return `__CHANNEL__:${this.id}`;
  }
}

function buildDialogButton(id, classes, iconClass, text) {
  const button = el('button', classes);
  button.id = id;
  button.type = 'button';
  button.append(icon(iconClass), document.createTextNode(` ${text}`));
  return button;
}

// The new-version dialog and its test twin share one layout.
function buildUpdateDialog({ title, version, notes, laterId, nowId, nowText }) {
  const overlay = el('div', 'overlay update-modal');
  const container = el('div', 'update-container');
  const header = el('div', 'update-header');
  header.append(icon('fa-rocket'), el('h2', null, title), el('div', 'update-version', version));
  const body = el('div', 'update-body', notes);
  const actions = el('div', 'update-actions');
  const later = buildDialogButton(laterId, 'btn btn-secondary', 'fa-clock', '稍后更新');
  const now = buildDialogButton(nowId, 'btn btn-primary', 'fa-download', nowText);
  actions.append(later, now);
  container.append(header, body, actions);
  overlay.append(container);
  return { overlay, later, now };
}

export function showUpdateDialog(version, notes) {
  return new Promise((resolve) => {
    const { overlay, later, now } = buildUpdateDialog({
      title: '发现新版本',
      version: `v${version}`,
      notes: notes ? notes : '修复了一些问题并改进了性能',
      laterId: 'updateLater',
      nowId: 'updateNow',
      nowText: '立即更新',
    });
    const finish = (value) => {
      removeOverlay(overlay);
      resolve(value);
    };
    later.addEventListener('click', () => finish(false));
    now.addEventListener('click', () => finish(true));
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) finish(false);
    });
    addOverlay(overlay, 'update');
  });
}

// The update dialogs are modal like the others: shown and taken away through these.
function addOverlay(overlay, kind) {
  document.body.appendChild(overlay);
  dialogs.opened(overlay, kind);
}

function removeOverlay(overlay) {
  overlay.remove();
  dialogs.closed(overlay);
}

function buildProgressOverlay({ id, title, barId, textId }) {
  const overlay = el('div', 'overlay update-progress-modal');
  if (id) overlay.id = id;
  const container = el('div', 'update-progress-container');
  const header = el('div', 'update-progress-header');
  header.append(icon('fa-sync-alt'), el('h3', null, title));
  const body = el('div', 'update-progress-body');
  const track = el('div', 'progress-bar-container');
  const bar = el('div', 'progress-bar');
  bar.id = barId;
  bar.style.width = '0%';
  track.append(bar);
  const text = el('div', 'progress-text', '准备下载...');
  text.id = textId;
  body.append(track, text);
  container.append(header, body);
  overlay.append(container);
  return overlay;
}

export function showUpdateProgress() {
  const overlay = buildProgressOverlay({
    id: 'updateProgressModal',
    title: '正在更新应用',
    barId: 'updateProgressBar',
    textId: 'updateProgressText',
  });
  addOverlay(overlay, 'progress');
  return overlay;
}

function removeUpdateProgress() {
  const overlay = byId('updateProgressModal');
  if (overlay) removeOverlay(overlay);
}

export function setUpdateProgress(percent) {
  const bar = byId('updateProgressBar');
  if (bar) bar.style.width = `${percent}%`;
}

export function setUpdateProgressText(text) {
  const node = byId('updateProgressText');
  if (node) node.textContent = text;
}

function cornerNotice(message, type, maxWidth, lifetime) {
  const notice = el('div', `notification notification-${type}`, message);
  Object.assign(notice.style, {
    position: 'fixed',
    top: '20px',
    right: '20px',
    padding: '12px 20px',
    borderRadius: '8px',
    color: 'var(--text-on-colour)',
    fontWeight: '500',
    zIndex: '10000',
    maxWidth,
    overflowWrap: 'break-word',
    wordWrap: 'break-word',
    transition: 'all 0.3s ease',
    boxShadow: '0 4px 12px var(--notice-shadow)',
    background: noticeColour(type),
  });
  document.body.appendChild(notice);
  setTimeout(() => {
    notice.style.opacity = '0';
    notice.style.transform = 'translateX(100%)';
    setTimeout(() => {
      if (notice.isConnected) notice.remove();
    }, 300);
  }, lifetime);
  return notice;
}

export function showUpdateNotice(message, type = 'info') {
  return cornerNotice(message, type, '300px', 3000);
}

export function restartApp() {
  return invokeCommand('plugin:process|restart', {});
}

// Download events: Started (total size, maybe null), Progress (one chunk),
// Finished. The bar follows the received bytes against the total when the
// total is known, else it sits at half width.
function makeDownloadHandler() {
  let total = null;
  let received = 0;
  return (message) => {
    const data = message?.data;
    switch (message?.event) {
      case 'Started':
        total = data && typeof data.contentLength === 'number' && data.contentLength > 0 ? data.contentLength : null;
        received = 0;
        console.log('开始下载更新');
        setUpdateProgressText('正在下载更新...');
        break;
      case 'Progress':
        console.log('下载进度更新', message);
        if (data && typeof data.chunkLength === 'number') {
          received += data.chunkLength;
          setUpdateProgress(total ? Math.min(100, (received / total) * 100) : 50);
          setUpdateProgressText(`正在下载更新... ${Math.floor(received / 1024)} KB`);
        } else {
          setUpdateProgress(50);
          setUpdateProgressText('正在下载更新...');
        }
        break;
      case 'Finished':
        console.log('更新下载完成');
        setUpdateProgressText('更新下载完成，准备重启应用...');
        break;
      default:
        break;
    }
  };
}

export async function runUpdateCheck(manual = false) {
  console.log('正在检查更新...');
  setUpdateButtonState('checking');
  try {
    const update = await checkUpdate();
    if (!update) {
      console.log('当前已是最新版本');
      setUpdateButtonState('idle');
      if (manual) showUpdateNotice('当前已是最新版本', 'info');
      return;
    }
    console.log('发现新版本:', update.version);
    console.log('更新日志:', update.body);
    setUpdateButtonState('has-update');
    const accepted = await showUpdateDialog(update.version, update.body ?? '');
    if (!accepted) return;
    console.log('开始下载更新...');
    showUpdateProgress();
    const onEvent = new Channel(makeDownloadHandler());
    await invokeCommand('plugin:updater|download_and_install', { onEvent, rid: update.rid });
    console.log('更新安装完成，准备重启应用');
    setTimeout(() => {
      restartApp().catch((error) => console.error('重启应用失败:', error));
    }, 1000);
  } catch (error) {
    console.error('检查更新失败:', error);
    setUpdateButtonState('idle');
    // A failed download must not leave the overlay (it has no close control).
    removeUpdateProgress();
    if (manual) showUpdateNotice(`检查更新失败: ${errorText(error)}`, 'error');
  }
}

// --- Simulated flow, only when the page is served by the development server.

export function showTestNotice(message, type = 'info') {
  return cornerNotice(message, type, '350px', 5000);
}

const TEST_UPDATE_NOTES = [
  '🧪 这是一个测试更新对话框',
  '',
  '新功能：',
  '• 添加了手动检查更新功能',
  '• 优化了用户界面',
  '• 修复了一些已知问题',
  '',
  '注意：这只是一个演示，不会真正更新应用。',
];

export function startUpdateTest() {
  console.log('🧪 启动更新功能测试...');
  setTimeout(() => {
    console.log('📦 模拟发现新版本 v0.2.0');
    showTestUpdateDialog();
  }, 2000);
}

export function showTestUpdateDialog() {
  const notes = `\n${TEST_UPDATE_NOTES.map((line) => (line ? ' '.repeat(10) + line : line)).join('\n')}\n${' '.repeat(8)}`;
  const { overlay, later, now } = buildUpdateDialog({
    title: '发现新版本 (测试)',
    version: 'v0.2.0',
    notes,
    laterId: 'testUpdateLater',
    nowId: 'testUpdateNow',
    nowText: '模拟更新',
  });
  later.addEventListener('click', () => {
    removeOverlay(overlay);
    showTestNotice('更新已推迟', 'info');
  });
  now.addEventListener('click', () => {
    removeOverlay(overlay);
    runSimulatedUpdate();
  });
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) removeOverlay(overlay);
  });
  addOverlay(overlay, 'update');
}

export function runSimulatedUpdate() {
  const overlay = buildProgressOverlay({ title: '模拟更新中...', barId: 'testProgressBar', textId: 'testProgressText' });
  addOverlay(overlay, 'progress');
  const bar = overlay.querySelector('#testProgressBar');
  const text = overlay.querySelector('#testProgressText');
  let progress = 0;
  const timer = setInterval(() => {
    progress = Math.min(100, progress + Math.random() * 15);
    bar.style.width = `${progress}%`;
    if (progress < 30) text.textContent = '正在下载更新...';
    else if (progress < 70) text.textContent = '正在验证文件...';
    else if (progress < 95) text.textContent = '正在安装更新...';
    else text.textContent = '更新完成！';
    if (progress >= 100) {
      clearInterval(timer);
      setTimeout(() => {
        removeOverlay(overlay);
        showTestNotice('🎉 模拟更新完成！在真实环境中，应用会自动重启。', 'success');
      }, 1000);
    }
  }, 200);
}

function isDevelopmentServer() {
  const host = window.location.hostname;
  return host === 'localhost' || host === '127.0.0.1';
}

export function handleCheckUpdateClick() {
  if (isDevelopmentServer()) {
    console.log('🧪 开发环境：启动测试更新流程');
    startUpdateTest();
  } else {
    console.log('🚀 生产环境：检查真实更新');
    runUpdateCheck(true);
  }
}

// ---------------------------------------------------------------------------
// Start-up

function bind(id, event, handler) {
  const node = byId(id);
  if (node) node.addEventListener(event, handler);
}

export function bindEvents() {
  bind('searchInput', 'input', filterBySearch);
  for (const item of document.querySelectorAll('.nav-item')) item.addEventListener('click', selectCategory);
  bind('createBtn', 'click', () => openPromptModal());
  bind('importBtn', 'click', importPrompts);
  bind('exportBtn', 'click', exportPrompts);
  bind('viewToggle', 'click', toggleView);
  bind('themeToggle', 'click', toggleTheme);
  bind('settingsBtn', 'click', showSettingsNotice);
  bind('checkUpdateBtn', 'click', handleCheckUpdateClick);
  bind('optimizePromptBtn', 'click', optimizePrompt);
  bind('content', 'input', updateTokenCount);
  bind('closeModal', 'click', closePromptModal);
  bind('cancelBtn', 'click', closePromptModal);
  bind('modalOverlay', 'click', closePromptModal);
  bind('promptForm', 'submit', submitPromptForm);
  bind('closeDetailModal', 'click', closePromptDetail);
  const detail = byId('detailModal');
  if (detail) {
    detail.addEventListener('click', (event) => {
      if (event.target === detail) closePromptDetail();
    });
  }
}

async function startApp() {
  console.log('Quillcase 启动中...');
  bindShortcuts();
  bindEvents();
  await loadPrompts();
  restoreTheme();
  scheduleUpdateCheck();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startApp);
} else {
  startApp();
}
