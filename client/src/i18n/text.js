// The page's texts in English: the dictionary from the Indonesian source texts, the pattern
// rules for texts with numbers and names, and title casing.
import { entries } from './dictionary.js';
import { patterns } from './patterns.js';

export const I18nText = (() => {
  // Texts the markup writes in English that Indonesian spells its own way.
  const overridesId = { 'back': 'Kembali', 'home': 'Beranda', 'recent apps': 'Aplikasi Terkini', 'install calvorinth': 'Instal Calvorinth' };
  const minor = {
    id: new Set(['dan', 'atau', 'serta', 'dengan', 'untuk', 'dari', 'ke', 'di', 'pada', 'dalam', 'yang', 'tanpa', 'lewat', 'melalui', 'oleh', 'agar', 'sebagai', 'saat']),
    en: new Set(['and', 'or', 'with', 'for', 'from', 'to', 'in', 'on', 'of', 'at', 'by', 'via', 'without', 'the', 'a', 'an']),
  };

  const normalise = (text) => String(text).replace(/\s+/g, ' ').trim();
  const key = (text) => normalise(text).toLowerCase();
  const dictionary = new Map(entries.map(([id, en]) => [key(id), en]));

  // English for a normalised source. Every rule's embedded part is shorter than its text, so
  // the recursion through `part` ends.
  function english(source) {
    const hit = dictionary.get(source.toLowerCase());
    if (hit !== undefined) return hit;
    for (const [pattern, build] of patterns) {
      const m = source.match(pattern);
      if (m) return build(m, (inner) => english(normalise(inner)));
    }
    return source;
  }

  function translate(text, language) {
    const source = normalise(text);
    if (language === 'id') return overridesId[source.toLowerCase()] || source;
    return english(source);
  }

  function titleWords(text, language) {
    const value = String(text);
    if (/^\d/.test(value) || ['PCM', 'Opus', 'IP:Port', 'DPI'].includes(value)) return value;
    const small = minor[language === 'id' ? 'id' : 'en'];
    return value.replace(/(^|[\s·→(])([A-Za-z][A-Za-z-]*)/g, (all, before, word, offset) => {
      if (offset > 0 && /\s/.test(before) && small.has(word.toLowerCase())) return before + word.toLowerCase();
      return before + word.charAt(0).toUpperCase() + word.slice(1);
    });
  }

  return { translate, titleWords, normalise, size: dictionary.size };
})();
