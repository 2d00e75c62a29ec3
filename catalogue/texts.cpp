/*
 * Holds the interface texts, one table per language, and two helpers for them. texts_for picks a
 * table by language code and falls back to Portuguese for any unknown code, so a caller always
 * gets a table. fill_placeholder puts run-time values into texts that carry "{name}" markers.
 * Those markers are "{size}" in selected_total and "{seconds}" in kontakt_restart_msg. The tables
 * are read by key; the state file loader reads the Portuguese one directly before any language is
 * known.
 */
#include "catalogue/texts.h"

namespace mirelo {

// Each language's table lists the same keys in the same order; a key added to one table belongs in
// all three. The "pt" entry must stay, because texts_for and the state file loader both look it up
// with at. Line breaks inside texts are "\n" and reach the labels and message boxes as they are.
// Marker names inside braces must match the names the callers pass to fill_placeholder, or the
// marker is shown to the user unchanged.
const OrderedMap<std::string, TextTable> LANG_TEXTS = {
    {"pt",
     {
         {"app_title", "Mirelo ZTR v1.0.0"},
         {"error_title", "Erro"},
         {"not_installed", "A Varenta Pro não está instalada no seu PC."},
         {"dat_read_error", "O arquivo sys_cache.dat foi encontrado, mas não pôde ser lido."},
         {"soon_title", "Em breve"},
         {"soon_msg", "Ainda não está disponível nesta versão do Mirelo.\nEstará disponível em breve."},
         {"category", "Categoria"},
         {"sound_library", "Biblioteca de Sons"},
         {"cache", "Cache"},
         {"inst", "Inst"},
         {"name", "Nome"},
         {"format", "Formato"},
         {"size", "Tamanho"},
         {"mark_all", "Marcar todos"},
         {"unmark_all", "Desmarcar todos"},
         {"close", "Fechar"},
         {"update", "Atualizar"},
         {"selected_total", "Total selecionado: {size}"},
         {"updating", "Atualizando"},
         {"preparing", "Preparando..."},
         {"downloading", "Baixando"},
         {"removing", "Removendo"},
         {"install_not_found", "A instalação da Varenta Pro não foi encontrada."},
         {"samples_not_found", "A pasta Samples da Varenta Pro não foi encontrada."},
         {"no_changes", "Nenhuma alteração para atualizar."},
         {"done_title", "Concluído"},
         {"done_msg", "Pianos atualizados com sucesso."},
         {"update_error", "Não foi possível atualizar os pianos."},
         {"about_title", "Sobre o Mirelo"},
         {"version", "Versão"},
         {"developer", "Desenvolvedor"},
         {"kontakt_restart_title", "Reiniciar Kontakt"},
         {"kontakt_restart_msg",
          "Para atualizar os pianos, é necessário reiniciar o Kontakt.\n\n"
          "Antes de continuar, salve seu projeto caso tenha feito alterações que ainda não foram salvas.\n"
          "O Kontakt será fechado automaticamente em {seconds} segundos."},
         {"reopen_varenta", "Reabrir a Varenta Pro automaticamente depois da atualização"},
         {"kontakt_cancel", "Cancelar"},
         {"kontakt_update", "Atualizar"},
         {"kontakt_close_error",
          "Não foi possível fechar o Kontakt automaticamente.\n\n"
          "Feche o Kontakt manualmente e tente novamente."},
     }},
    {"en",
     {
         {"app_title", "Mirelo ZTR v1.0.0"},
         {"error_title", "Error"},
         {"not_installed", "Varenta Pro is not installed on your computer."},
         {"dat_read_error", "The sys_cache.dat file was found, but it could not be read."},
         {"soon_title", "Coming soon"},
         {"soon_msg", "This is not available in this version of Mirelo yet.\nIt will be available soon."},
         {"category", "Category"},
         {"sound_library", "Sound Library"},
         {"cache", "Cache"},
         {"inst", "Inst"},
         {"name", "Name"},
         {"format", "Format"},
         {"size", "Size"},
         {"mark_all", "Select all"},
         {"unmark_all", "Unselect all"},
         {"close", "Close"},
         {"update", "Update"},
         {"selected_total", "Selected total: {size}"},
         {"updating", "Updating"},
         {"preparing", "Preparing..."},
         {"downloading", "Downloading"},
         {"removing", "Removing"},
         {"install_not_found", "The Varenta Pro installation was not found."},
         {"samples_not_found", "The Varenta Pro Samples folder was not found."},
         {"no_changes", "No changes to update."},
         {"done_title", "Completed"},
         {"done_msg", "Pianos updated successfully."},
         {"update_error", "Could not update the pianos."},
         {"about_title", "About Mirelo"},
         {"version", "Version"},
         {"developer", "Developer"},
         {"kontakt_restart_title", "Restart Kontakt"},
         {"kontakt_restart_msg",
          "To update the pianos, Kontakt needs to be restarted.\n\n"
          "Before continuing, save your project if you made changes that have not been saved yet.\n"
          "Kontakt will be closed automatically in {seconds} seconds."},
         {"reopen_varenta", "Reopen Varenta Pro automatically after the update"},
         {"kontakt_cancel", "Cancel"},
         {"kontakt_update", "Update"},
         {"kontakt_close_error",
          "Mirelo could not close Kontakt automatically.\n\n"
          "Please close Kontakt manually and try again."},
     }},
    {"es",
     {
         {"app_title", "Mirelo ZTR v1.0.0"},
         {"error_title", "Error"},
         {"not_installed", "Varenta Pro no está instalada en su computadora."},
         {"dat_read_error", "Se encontró el archivo sys_cache.dat, pero no se pudo leer."},
         {"soon_title", "Próximamente"},
         {"soon_msg", "Todavía no está disponible en esta versión de Mirelo.\nEstará disponible pronto."},
         {"category", "Categoría"},
         {"sound_library", "Biblioteca de Sonidos"},
         {"cache", "Cache"},
         {"inst", "Inst"},
         {"name", "Nombre"},
         {"format", "Formato"},
         {"size", "Tamaño"},
         {"mark_all", "Marcar todos"},
         {"unmark_all", "Desmarcar todos"},
         {"close", "Cerrar"},
         {"update", "Actualizar"},
         {"selected_total", "Total seleccionado: {size}"},
         {"updating", "Actualizando"},
         {"preparing", "Preparando..."},
         {"downloading", "Descargando"},
         {"removing", "Removiendo"},
         {"install_not_found", "No se encontró la instalación de Varenta Pro."},
         {"samples_not_found", "No se encontró la carpeta Samples de Varenta Pro."},
         {"no_changes", "No hay cambios para actualizar."},
         {"done_title", "Completado"},
         {"done_msg", "Pianos actualizados con éxito."},
         {"update_error", "No fue posible actualizar los pianos."},
         {"about_title", "Acerca de Mirelo"},
         {"version", "Versión"},
         {"developer", "Desarrollador"},
         {"kontakt_restart_title", "Reiniciar Kontakt"},
         {"kontakt_restart_msg",
          "Para actualizar los pianos, es necesario reiniciar Kontakt.\n\n"
          "Antes de continuar, guarde su proyecto si hizo cambios que aún no se han guardado.\n"
          "Kontakt se cerrará automáticamente en {seconds} segundos."},
         {"reopen_varenta", "Reabrir Varenta Pro automáticamente después de la actualización"},
         {"kontakt_cancel", "Cancelar"},
         {"kontakt_update", "Actualizar"},
         {"kontakt_close_error",
          "No fue posible cerrar Kontakt automáticamente.\n\n"
          "Cierre Kontakt manualmente e intente nuevamente."},
     }},
};

// A code outside "pt", "en" and "es" gives the Portuguese table rather than failing, so a bad
// language value from the state file still yields texts.
const TextTable& texts_for(const std::string& code) {
  auto it = LANG_TEXTS.find(code);
  return it != LANG_TEXTS.end() ? it->second : LANG_TEXTS.at("pt");
}

// Replaces every "{name}" in text with value. A text without the marker comes back unchanged,
// copied whole by the final append.
std::string fill_placeholder(std::string_view text, std::string_view name, std::string_view value) {
  const std::string marker = "{" + std::string(name) + "}";
  std::string result;
  size_t start = 0;
  // The search runs over the original text, not the result, and restarts just past each marker
  // found. A value that itself contains the marker is therefore never expanded again, and the loop
  // always moves forward. For example, "Selected total: {size}" with size "3 MB" finds the marker
  // at 16 and appends the 16 characters before it, then "3 MB". start becomes 22, the text's
  // length, so the loop ends and the tail appended is empty.
  for (size_t found; (found = text.find(marker, start)) != std::string_view::npos; start = found + marker.size()) {
    result.append(text.substr(start, found - start));
    result.append(value);
  }
  result.append(text.substr(start));
  return result;
}

}  // namespace mirelo
