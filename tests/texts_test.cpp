/*
 * Checks the translated text table. Portuguese, English and Spanish must each hold exactly the
 * texts of kExpected, in the same key order. No text may start with a space or end with a newline,
 * and only two keys may hold braces. texts_for must fall back to the Portuguese table for unknown
 * codes, and fill_placeholder must replace every marker of one name and change nothing else.
 */
#include "catalogue/texts.h"

#include <gtest/gtest.h>

namespace mirelo {
namespace {

// One row per key, with the text in each of the three languages.
struct ExpectedText {
  const char* key;
  const char* pt;
  const char* en;
  const char* es;
};

// Every text of the table, in key order.
const ExpectedText kExpected[] = {
    {"app_title", "Mirelo ZTR v1.0.0", "Mirelo ZTR v1.0.0", "Mirelo ZTR v1.0.0"},
    {"error_title", "Erro", "Error", "Error"},
    {"not_installed", "A Varenta Pro não está instalada no seu PC.", "Varenta Pro is not installed on your computer.", "Varenta Pro no está instalada en su computadora."},
    {"dat_read_error", "O arquivo sys_cache.dat foi encontrado, mas não pôde ser lido.", "The sys_cache.dat file was found, but it could not be read.", "Se encontró el archivo sys_cache.dat, pero no se pudo leer."},
    {"soon_title", "Em breve", "Coming soon", "Próximamente"},
    {"soon_msg", "Ainda não está disponível nesta versão do Mirelo.\nEstará disponível em breve.", "This is not available in this version of Mirelo yet.\nIt will be available soon.", "Todavía no está disponible en esta versión de Mirelo.\nEstará disponible pronto."},
    {"category", "Categoria", "Category", "Categoría"},
    {"sound_library", "Biblioteca de Sons", "Sound Library", "Biblioteca de Sonidos"},
    {"cache", "Cache", "Cache", "Cache"},
    {"inst", "Inst", "Inst", "Inst"},
    {"name", "Nome", "Name", "Nombre"},
    {"format", "Formato", "Format", "Formato"},
    {"size", "Tamanho", "Size", "Tamaño"},
    {"mark_all", "Marcar todos", "Select all", "Marcar todos"},
    {"unmark_all", "Desmarcar todos", "Unselect all", "Desmarcar todos"},
    {"close", "Fechar", "Close", "Cerrar"},
    {"update", "Atualizar", "Update", "Actualizar"},
    {"selected_total", "Total selecionado: {size}", "Selected total: {size}", "Total seleccionado: {size}"},
    {"updating", "Atualizando", "Updating", "Actualizando"},
    {"preparing", "Preparando...", "Preparing...", "Preparando..."},
    {"downloading", "Baixando", "Downloading", "Descargando"},
    {"removing", "Removendo", "Removing", "Removiendo"},
    {"install_not_found", "A instalação da Varenta Pro não foi encontrada.", "The Varenta Pro installation was not found.", "No se encontró la instalación de Varenta Pro."},
    {"samples_not_found", "A pasta Samples da Varenta Pro não foi encontrada.", "The Varenta Pro Samples folder was not found.", "No se encontró la carpeta Samples de Varenta Pro."},
    {"no_changes", "Nenhuma alteração para atualizar.", "No changes to update.", "No hay cambios para actualizar."},
    {"done_title", "Concluído", "Completed", "Completado"},
    {"done_msg", "Pianos atualizados com sucesso.", "Pianos updated successfully.", "Pianos actualizados con éxito."},
    {"update_error", "Não foi possível atualizar os pianos.", "Could not update the pianos.", "No fue posible actualizar los pianos."},
    {"about_title", "Sobre o Mirelo", "About Mirelo", "Acerca de Mirelo"},
    {"version", "Versão", "Version", "Versión"},
    {"developer", "Desenvolvedor", "Developer", "Desarrollador"},
    {"kontakt_restart_title", "Reiniciar Kontakt", "Restart Kontakt", "Reiniciar Kontakt"},
    {"kontakt_restart_msg", "Para atualizar os pianos, é necessário reiniciar o Kontakt.\n\nAntes de continuar, salve seu projeto caso tenha feito alterações que ainda não foram salvas.\nO Kontakt será fechado automaticamente em {seconds} segundos.", "To update the pianos, Kontakt needs to be restarted.\n\nBefore continuing, save your project if you made changes that have not been saved yet.\nKontakt will be closed automatically in {seconds} seconds.", "Para actualizar los pianos, es necesario reiniciar Kontakt.\n\nAntes de continuar, guarde su proyecto si hizo cambios que aún no se han guardado.\nKontakt se cerrará automáticamente en {seconds} segundos."},
    {"reopen_varenta", "Reabrir a Varenta Pro automaticamente depois da atualização", "Reopen Varenta Pro automatically after the update", "Reabrir Varenta Pro automáticamente después de la actualización"},
    {"kontakt_cancel", "Cancelar", "Cancel", "Cancelar"},
    {"kontakt_update", "Atualizar", "Update", "Actualizar"},
    {"kontakt_close_error", "Não foi possível fechar o Kontakt automaticamente.\n\nFeche o Kontakt manualmente e tente novamente.", "Mirelo could not close Kontakt automatically.\n\nPlease close Kontakt manually and try again.", "No fue posible cerrar Kontakt automáticamente.\n\nCierre Kontakt manualmente e intente nuevamente."},
};

TEST(Texts, EveryLanguageHasEveryTextInKeyOrder) {
  // Sorted order would be en, es, pt, so this also requires LANG_TEXTS to keep pt, en, es as its
  // own order.
  ASSERT_EQ(LANG_TEXTS.keys(), (std::vector<std::string>{"pt", "en", "es"}));
  for (const char* code : {"pt", "en", "es"}) {
    const TextTable& table = LANG_TEXTS.at(code);
    // ASSERT stops a size mismatch here, before the loop indexes kExpected beyond its end.
    ASSERT_EQ(table.size(), std::size(kExpected)) << code;
    size_t i = 0;
    for (const auto& [key, text] : table) {
      const ExpectedText& want = kExpected[i++];
      // Keys are compared position by position, so a reordered, renamed or inserted key fails
      // here.
      ASSERT_EQ(key, want.key) << code;
      const char* expected = std::string(code) == "pt" ? want.pt : std::string(code) == "en" ? want.en : want.es;
      // EXPECT lets every wrong text in one language be reported in a single run.
      EXPECT_EQ(text, expected) << code << " " << key;
    }
  }
}

TEST(Texts, NoTextBeginsOrEndsWithABlankAndOnlyTwoHoldBraces) {
  for (const auto& [code, table] : LANG_TEXTS) {
    for (const auto& [key, text] : table) {
      // ASSERT stops on an empty text before front() and back() are called on it.
      ASSERT_FALSE(text.empty());
      EXPECT_NE(text.front(), ' ') << code << " " << key;
      EXPECT_NE(text.back(), '\n') << code << " " << key;
      bool has_brace = text.find('{') != std::string::npos || text.find('}') != std::string::npos;
      // The check runs both ways: any other key with a brace fails, and so does either of these
      // two keys without one.
      EXPECT_EQ(has_brace, key == "selected_total" || key == "kontakt_restart_msg") << code << " " << key;
    }
  }
}

TEST(Texts, UnknownLanguagesFallBackToPortuguese) {
  EXPECT_EQ(texts_for("en").at("error_title"), "Error");
  EXPECT_EQ(texts_for("es").at("soon_title"), "Próximamente");
  // The addresses are compared, so the fallback must return the Portuguese table itself. A
  // different case ("EN"), a region ("en-US") or an empty code all count as unknown.
  for (const char* code : {"fr", "EN", "en-US", "", "pt"}) EXPECT_EQ(&texts_for(code), &LANG_TEXTS.at("pt")) << code;
}

TEST(Texts, FillingAPlaceholderChangesNothingElse) {
  EXPECT_EQ(fill_placeholder(texts_for("en").at("selected_total"), "size", "5.05 GB"), "Selected total: 5.05 GB");
  const std::string message = fill_placeholder(texts_for("es").at("kontakt_restart_msg"), "seconds", "59");
  EXPECT_EQ(message,
            "Para actualizar los pianos, es necesario reiniciar Kontakt.\n\n"
            "Antes de continuar, guarde su proyecto si hizo cambios que aún no se han guardado.\n"
            "Kontakt se cerrará automáticamente en 59 segundos.");
  // Every "{x}" is replaced and "{y}" is left as it was, so markers of other names survive.
  EXPECT_EQ(fill_placeholder("{x} and {x}, {y}", "x", "1"), "1 and 1, {y}");
  // A text with no marker comes back unchanged.
  EXPECT_EQ(fill_placeholder("no marker", "x", "1"), "no marker");
}

}  // namespace
}  // namespace mirelo
