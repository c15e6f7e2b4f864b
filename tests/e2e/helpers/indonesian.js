'use strict';
// Tells whether a text shown in English is still Indonesian: it is one of the dictionary's
// Indonesian sources that English spells differently, or it holds a common Indonesian word.

// Words of everyday Indonesian that English texts of this page never use.
const commonWords = new Set(`
  dan atau serta dengan untuk dari pada dalam yang tanpa lewat melalui oleh agar sebagai saat
  ini itu tidak belum sudah akan dapat harus bisa masih lagi baru lalu jika juga hanya tetap
  sedang telah sebelum setelah selama hingga ketika kami anda
  buka tutup hubungkan sambungkan sandingkan muat pilih cari salin tempel pasang hapus simpan
  jalankan hentikan mulai periksa pastikan gunakan aktifkan izinkan ketik klik pindai tunggu
  perangkat aplikasi pengaturan penghubung sesi layar jendela suara gambar kode paket perintah
  koneksi sambungan jaringan daftar panduan bahasa baterai ukuran resolusi orientasi kendali
  terhubung terputus tersambung tersanding menyiapkan menghubungkan menyandingkan memuat membaca
  gagal berhasil tersedia diperbarui ditutup disimpan berjalan berhenti berakhir menunggu
  ulang terbaru lama semua sebagian beberapa banyak langsung otomatis sendiri batal
`.trim().split(/\s+/));

// The words of a text, lower-cased; "HP" (the phone) counts as a word too.
const words = (text) => text.toLowerCase().match(/[a-z]+/g) || [];

function indonesianWords(text) {
  return words(text).filter((w) => commonWords.has(w) || w === 'hp');
}

// `sources` maps each normalised, lower-cased Indonesian source to its English text.
function stillIndonesian(text, sources) {
  const key = text.replace(/\s+/g, ' ').trim().toLowerCase();
  const english = sources.get(key);
  if (english !== undefined && english.toLowerCase() !== key) return 'a dictionary source';
  const found = indonesianWords(text);
  return found.length ? 'Indonesian words: ' + found.join(', ') : null;
}

module.exports = { stillIndonesian, indonesianWords, commonWords };
