# Plots docs/scaling.dat (written by bench/run.py --scaling) to scaling.png.
set terminal pngcairo size 1100,450 font ",11"
set output "scaling.png"
set multiplot layout 1,2
set grid
set key top left
set ylabel "seconds (median)"
set title "Time against text size (english-like, 20,000 patterns)"
set xlabel "text MB"
plot "scaling.dat" index 0 using 1:2 with linespoints lw 2 title "acmatch, all cores", \
     "" index 0 using 1:4 with linespoints lw 2 title "acmatch, one core", \
     "" index 0 using 1:3 with linespoints lw 2 title "grep -F -o -b"
set title "Time against pattern count (random, 10 MB text)"
set xlabel "thousand patterns (4-16 letters)"
plot "scaling.dat" index 1 using 1:2 with linespoints lw 2 title "acmatch, all cores", \
     "" index 1 using 1:4 with linespoints lw 2 title "acmatch, one core", \
     "" index 1 using 1:3 with linespoints lw 2 title "grep -F -o -b"
unset multiplot
