# Two panels from the data files that clift_bench writes in its scratch folder (it prints this
# command with the folder's path):
#   gnuplot -e "dir='/tmp/clift-bench'; out='docs/performance.png'" bench/plot.gp
# Left: wall time against input size on the lambda-dense inputs, clift and `cpp -P`, with the
# floor program on the 10 MB file and the code with '#' lines. Right: clift's time on the shapes
# that nest everything in everything against the lambdas they lift, with `cpp -P` on the same
# files.
if (!exists("dir")) dir = '/tmp/clift-bench'
if (!exists("out")) out = 'docs/performance.png'
dense = dir.'/lambda_dense.dat'
others = dir.'/others.dat'
set terminal pngcairo size 1200,500 font ",10"
set output out
set multiplot layout 1,2
set logscale xy
set grid
set key bottom right
set title "Lambda-dense C: time against input size (log-log)"
set xlabel "input size (MB)"
set ylabel "wall time (s)"
plot dense using 1:3 with linespoints pointtype 7 title "cpp -P", \
     dense using 1:2 with linespoints pointtype 5 title "clift", \
     others index 0 using 1:2 with points pointtype 9 pointsize 1.5 title "clift\\_floor (10 MB)", \
     others index 1 using 1:3 with points pointtype 6 pointsize 1.5 title "cpp -P, code with # lines", \
     others index 1 using 1:2 with points pointtype 4 pointsize 1.5 title "clift, code with # lines"
set key top left
set title "Shapes that nest everything: time against lambdas lifted (log-log)"
set xlabel "lambdas lifted"
set ylabel "wall time (s)"
plot others index 2 using 1:2 with linespoints pointtype 5 title "clift, doubling", \
     others index 3 using 1:2 with linespoints pointtype 7 title "clift, unclosed", \
     others index 4 using 1:2 with linespoints pointtype 9 title "clift, deep", \
     others index 5 using 1:2 with linespoints pointtype 11 title "clift, collapsing", \
     others index 2:5 using 1:3 with points pointtype 1 lc rgb "gray40" title "cpp -P, same files", \
     1e-5*x with lines dashtype 2 lc rgb "gray60" title "10 µs per lambda"
unset multiplot
